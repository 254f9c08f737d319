// Host text (UTF-16) to narrow text in the calling thread's ANSI code page, as the flash library takes it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "HostTypes.h"
#include "nativeflasher_export.h"

namespace Native {

// Converts host text to an owned narrow string. Throws Core::ArgumentNullException for an absent text,
// Core::ArgumentException when the text holds a NUL code unit (as a NUL-terminated string it would end there)
// or the conversion fails, Core::ArgumentOutOfRangeException when the result would exceed INT_MAX bytes.
// Characters the code page cannot represent become its default character.
NATIVEFLASHER_API std::string ToAnsiString(Core::HostText text);

// Bytes the converted text needs, its terminating NUL included.
NATIVEFLASHER_API std::size_t GetAnsiStringSize(std::u16string_view text);

// Writes the converted text and a NUL into `destination`, which holds `size` bytes.
NATIVEFLASHER_API void WriteAnsiString(char* destination, std::size_t size, std::u16string_view text);

}  // namespace Native
