/*
 * Converts text one code point at a time, in either direction. ToUtf8 leaves decoding and encoding
 * to the Common helpers, while ToUtf16 decodes the bytes itself and writes through AppendUtf16,
 * which splits large code points into surrogate pairs.
 */
#include "Utf.h"

#include <cstdint>

#include "Utf8.h"

namespace Core {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // U+1F600 leaves 0xF600 here: the upper ten bits, 0x3D, give 0xD83D and the lower ten, 0x200,
    // give 0xDE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

}  // namespace

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    Common::AppendUtf8(out, Common::NextCodePoint(text, i).value_or(kReplacement));
  }
  return out;
}

std::u16string ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::size_t extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (lead < 0x80) {
      cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, cp = lead & 0x07, min = 0x10000;
    } else {
      AppendUtf16(out, kReplacement);
      ++i;
      continue;
    }
    std::size_t taken = 1;
    bool valid = true;
    // Stops before the first byte that is no continuation, so in E2 82 41 the 0x41 is decoded
    // afresh as 'A'.
    for (; taken <= extra; ++taken) {
      if (i + taken >= text.size() || (static_cast<std::uint8_t>(text[i + taken]) & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      cp = (cp << 6) | (static_cast<std::uint8_t>(text[i + taken]) & 0x3F);
    }
    // `min` rejects overlong forms: C0 80 decodes to 0, below 0x80, and becomes one U+FFFD.
    if (!valid || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      AppendUtf16(out, kReplacement);
      i += taken;  // the lead byte and the continuation bytes that were read
      continue;
    }
    AppendUtf16(out, cp);
    i += taken;
  }
  return out;
}

}  // namespace Core
