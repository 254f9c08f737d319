// UTF-8 encoding of code points and the reading of UTF-16 code units as code points. What a lone surrogate
// becomes is the caller's policy (U+FFFD for the host's texts, '?' for the text converter), so the reader
// only says that it met one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Common {

// Writes `cp` (at most U+10FFFF) as UTF-8 into `bytes`; returns the number of bytes, 1 to 4.
constexpr std::size_t EncodeUtf8(char32_t cp, char (&bytes)[4]) {
  if (cp < 0x80) {
    bytes[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
    bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
    bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
  bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

inline void AppendUtf8(std::string& out, char32_t cp) {
  char bytes[4];
  out.append(bytes, EncodeUtf8(cp, bytes));
}

// Reads the code point at `index` of `text` and moves `index` past it: a surrogate pair reads as one code
// point; a surrogate that is not part of a pair reads as nullopt (one code unit).
constexpr std::optional<char32_t> NextCodePoint(std::u16string_view text, std::size_t& index) {
  const char32_t unit = text[index++];
  if (unit >= 0xD800 && unit <= 0xDBFF && index < text.size() && text[index] >= 0xDC00 &&
      text[index] <= 0xDFFF) {
    return 0x10000 + ((unit - 0xD800) << 10) + (text[index++] - 0xDC00);
  }
  if (unit >= 0xD800 && unit <= 0xDFFF) {
    return std::nullopt;
  }
  return unit;
}

}  // namespace Common
