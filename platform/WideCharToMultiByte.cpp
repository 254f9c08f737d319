#include "WideCharToMultiByte.h"

#include <bit>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include "Utf8.h"

namespace Platform {
namespace {

constexpr char32_t kDefaultChar = U'?';

// Where converted bytes go: a caller's buffer of fixed capacity, or nowhere when only the size is asked for.
class Output {
 public:
  Output(char* buffer, int capacity)
      : buffer_(buffer), limit_(buffer != nullptr ? static_cast<std::size_t>(capacity) : INT_MAX) {}

  // Appends count bytes; false when they do not fit (or the total would pass INT_MAX).
  bool Put(const char* bytes, std::size_t count) {
    if (count > limit_ - used_) {
      return false;
    }
    if (buffer_ != nullptr && count != 0) {
      std::memcpy(buffer_ + used_, bytes, count);
    }
    used_ += count;
    return true;
  }

  int Used() const { return static_cast<int>(used_); }

 private:
  char* buffer_;
  std::size_t limit_;
  std::size_t used_ = 0;
};

// Reads UTF-16 code units as code points. A surrogate that is not part of a pair reads as '?'.
class CodePoints {
 public:
  CodePoints(const char16_t* text, std::size_t length) : text_(text, length) {}

  bool AtEnd() const { return next_ == text_.size(); }

  char32_t Next() { return Common::NextCodePoint(text_, next_).value_or(kDefaultChar); }

 private:
  std::u16string_view text_;
  std::size_t next_ = 0;
};

bool PutUtf8(Output& output, char32_t cp) {
  char bytes[4];
  const std::size_t count = Common::EncodeUtf8(cp, bytes);
  return output.Put(bytes, count);
}

bool ConvertToUtf8(CodePoints& input, Output& output) {
  while (!input.AtEnd()) {
    if (!PutUtf8(output, input.Next())) {
      return false;
    }
  }
  return true;
}

// Closes the conversion descriptor on every path.
class IconvHandle {
 public:
  explicit IconvHandle(iconv_t cd) : cd_(cd) {}
  ~IconvHandle() {
    if (Valid()) {
      iconv_close(cd_);
    }
  }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;

  bool Valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t Get() const { return cd_; }

 private:
  iconv_t cd_;
};

constexpr const char* kUtf32Native = std::endian::native == std::endian::little ? "UTF-32LE" : "UTF-32BE";
constexpr std::size_t kIconvFailed = static_cast<std::size_t>(-1);

// Feeds count code points through cd into output. With replace, a code point the codeset cannot represent is
// replaced by the codeset's '?'; without, it fails the conversion. A null input flushes the shift state.
bool Feed(iconv_t cd, const char32_t* codePoints, std::size_t count, bool replace, Output& output) {
  char* in = const_cast<char*>(reinterpret_cast<const char*>(codePoints));
  std::size_t inLeft = count * sizeof(char32_t);
  bool more = true;
  while (more) {
    char scratch[256];
    char* out = scratch;
    std::size_t outLeft = sizeof(scratch);
    const std::size_t result =
        in != nullptr ? iconv(cd, &in, &inLeft, &out, &outLeft) : iconv(cd, nullptr, nullptr, &out, &outLeft);
    const int error = errno;
    const auto produced = static_cast<std::size_t>(out - scratch);
    if (!output.Put(scratch, produced)) {
      return false;
    }
    if (result != kIconvFailed) {
      more = inLeft != 0;
    } else if (error == E2BIG && produced != 0) {
      // The scratch buffer is full: go round again.
    } else if (error == EILSEQ && replace && inLeft >= sizeof(char32_t)) {
      if (!Feed(cd, &kDefaultChar, 1, false, output)) {
        return false;
      }
      in += sizeof(char32_t);
      inLeft -= sizeof(char32_t);
      more = inLeft != 0;
    } else {
      return false;
    }
  }
  return true;
}

bool ConvertWithIconv(const std::string& codeset, CodePoints& input, Output& output) {
  const IconvHandle handle(iconv_open(codeset.c_str(), kUtf32Native));
  if (!handle.Valid()) {
    return false;
  }
  while (!input.AtEnd()) {
    char32_t chunk[64];
    std::size_t count = 0;
    while (count < std::size(chunk) && !input.AtEnd()) {
      chunk[count++] = input.Next();
    }
    if (!Feed(handle.Get(), chunk, count, true, output)) {
      return false;
    }
  }
  return Feed(handle.Get(), nullptr, 0, false, output);  // back to the initial shift state
}

// The codeset of the calling thread's locale, or of the global locale when the thread has none of its own.
std::string ThreadCodeset() {
  const locale_t locale = uselocale(static_cast<locale_t>(0));
  const char* codeset = locale == LC_GLOBAL_LOCALE ? nl_langinfo(CODESET) : nl_langinfo_l(CODESET, locale);
  return codeset != nullptr ? codeset : "";
}

// Lower case, letters and digits only: "UTF-8", "utf8" and "UTF_8" compare equal.
std::string Normalized(const std::string& codeset) {
  std::string name;
  for (const char c : codeset) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
      name.push_back(c);
    } else if (c >= 'A' && c <= 'Z') {
      name.push_back(static_cast<char>(c - 'A' + 'a'));
    }
  }
  return name;
}

// UTF-8 itself, or plain ASCII, which is what the C/POSIX locale reports (glibc: "ANSI_X3.4-1968").
bool ProducesUtf8(const std::string& codeset) {
  const std::string name = Normalized(codeset);
  return name == "utf8" || name == "ansix341968" || name == "ascii" || name == "usascii";
}

}  // namespace

int WideCharToMultiByte(unsigned int codePage, std::uint32_t flags, const char16_t* wideText, int wideLength,
                        char* multiByteText, int multiByteSize, const char* defaultChar,
                        int* usedDefaultChar) {
  if (codePage != CP_THREAD_ACP || (flags & ~WC_NO_BEST_FIT_CHARS) != 0 || wideLength <= 0 ||
      wideText == nullptr || multiByteSize < 0 || (multiByteSize != 0 && multiByteText == nullptr) ||
      defaultChar != nullptr || usedDefaultChar != nullptr) {
    return 0;
  }
  try {
    CodePoints input(wideText, static_cast<std::size_t>(wideLength));
    Output output(multiByteSize != 0 ? multiByteText : nullptr, multiByteSize);
    const std::string codeset = ThreadCodeset();
    if (codeset.empty()) {
      return 0;  // the locale names no codeset
    }
    const bool converted =
        ProducesUtf8(codeset) ? ConvertToUtf8(input, output) : ConvertWithIconv(codeset, input, output);
    return converted ? output.Used() : 0;
  } catch (...) {
    return 0;  // no memory for the codeset's name: a C-style converter answers failure and never throws
  }
}

}  // namespace Platform
