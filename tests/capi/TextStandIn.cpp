// A stand-in for the platform's text converter that lets a test reach the component's two conversion errors
// with small texts: a text holding U+FFFF cannot be converted (the size query answers 0), one holding U+FFFE
// needs INT_MAX bytes (the size query answers INT_MAX). Any other text converts to UTF-8, as the real
// converter does in the C locale.
#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "Utf.h"
#include "WideCharToMultiByte.h"

namespace Platform {

int WideCharToMultiByte(unsigned int codePage, std::uint32_t flags, const char16_t* wideText, int wideLength,
                        char* multiByteText, int multiByteSize, const char* defaultChar,
                        int* usedDefaultChar) {
  static_cast<void>(codePage);
  static_cast<void>(flags);
  static_cast<void>(defaultChar);
  static_cast<void>(usedDefaultChar);
  if (wideText == nullptr || wideLength <= 0) {
    return 0;
  }
  const std::u16string_view text(wideText, static_cast<std::size_t>(wideLength));
  if (text.find(u'\uFFFF') != std::u16string_view::npos) {
    return 0;
  }
  if (text.find(u'\uFFFE') != std::u16string_view::npos) {
    return multiByteSize == 0 ? INT_MAX : 0;
  }
  const std::string converted = Core::ToUtf8(text);
  if (multiByteSize == 0) {
    return static_cast<int>(converted.size());
  }
  if (converted.size() > static_cast<std::size_t>(multiByteSize)) {
    return 0;
  }
  std::memcpy(multiByteText, converted.data(), converted.size());
  return static_cast<int>(converted.size());
}

}  // namespace Platform
