// UTF-8 <-> UTF-16 conversion for hosts. Malformed input (lone surrogates, invalid UTF-8 bytes) becomes
// U+FFFD.
#pragma once

#include <string>
#include <string_view>

#include "nf_host_export.h"

namespace Core {

NF_HOST_API std::string ToUtf8(std::u16string_view text);
NF_HOST_API std::u16string ToUtf16(std::string_view text);

}  // namespace Core
