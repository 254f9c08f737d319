// Placeholder until the converter lands.
#include "WideCharToMultiByte.h"

namespace Platform {
int WideCharToMultiByte(unsigned int, std::uint32_t, const char16_t*, int, char*, int, const char*, int*) { return 0; }
}  // namespace Platform
