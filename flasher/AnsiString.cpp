#include "AnsiString.h"

#include <climits>
#include <cstddef>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include "WideCharToMultiByte.h"
#endif

namespace Native {
namespace {

constexpr const char* kNullText = "NULLPTR is not supported for this conversion.";
constexpr const char* kConversionFailed =
    "Conversion from WideChar to MultiByte failed.  Please check the content of the string and/or locale "
    "settings.";
constexpr const char* kSizeTooLarge = "Size of string exceeds INT_MAX.";

// The system converter in the calling thread's ANSI code page, without best-fit mapping, default-character
// override or used-default report. A null destination with size 0 asks for the size.
int Convert(std::u16string_view text, char* destination, int size) {
  // The converter takes the length as int; a longer text cannot be handed over at all.
  if (text.size() > static_cast<std::size_t>(INT_MAX)) {
    throw Core::ArgumentException(kConversionFailed);
  }
  const int length = static_cast<int>(text.size());
#ifdef _WIN32
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  const int converted = ::WideCharToMultiByte(CP_THREAD_ACP, WC_NO_BEST_FIT_CHARS, wide, length, destination,
                                              size, nullptr, nullptr);
  if (converted == 0 && ::GetLastError() == ERROR_INVALID_FLAGS) {
    // A thread whose code page is UTF-8 (65001: the system's "Use Unicode UTF-8" option, or an application
    // manifest) takes no flag but WC_ERR_INVALID_CHARS, and the converter refuses the call itself. UTF-8
    // represents every character, so there is no best fit to keep out: the same call without the flag.
    return ::WideCharToMultiByte(CP_THREAD_ACP, 0, wide, length, destination, size, nullptr, nullptr);
  }
  return converted;
#else
  return Platform::WideCharToMultiByte(Platform::CP_THREAD_ACP, Platform::WC_NO_BEST_FIT_CHARS, text.data(),
                                       length, destination, size, nullptr, nullptr);
#endif
}

}  // namespace

std::string ToAnsiString(Core::HostText text) {
  if (!text.has_value()) {
    throw Core::ArgumentNullException(kNullText);
  }
  // The narrow text goes on as a NUL-terminated string: cut at a NUL inside it, it would name another device
  // or file than the host's. Such a text is refused as one the converter cannot take. (A text too long for
  // the converter is refused by the size query without being read.)
  if (text->size() <= static_cast<std::size_t>(INT_MAX) && text->find(u'\0') != std::u16string_view::npos) {
    throw Core::ArgumentException(kConversionFailed);
  }
  std::string result;
  const std::size_t size = GetAnsiStringSize(*text);
  if (size > 1) {
    result.resize(size - 1);
    // The converter fills the size - 1 characters; the closing NUL lands on the string's own terminator.
    WriteAnsiString(result.data(), size, *text);
  }
  return result;
}

std::size_t GetAnsiStringSize(std::u16string_view text) {
  const int needed = Convert(text, nullptr, 0);
  if (needed < 0 || (needed == 0 && !text.empty())) {
    throw Core::ArgumentException(kConversionFailed);
  }
  return static_cast<std::size_t>(needed) + 1;
}

void WriteAnsiString(char* destination, std::size_t size, std::u16string_view text) {
  if (size > static_cast<std::size_t>(INT_MAX)) {
    throw Core::ArgumentOutOfRangeException(kSizeTooLarge);
  }
  const int written = Convert(text, destination, static_cast<int>(size));
  if (written >= 0 && static_cast<std::size_t>(written) < size && (written != 0 || size == 1)) {
    destination[written] = '\0';
    return;
  }
  throw Core::ArgumentException(kConversionFailed);
}

}  // namespace Native
