// Narrow texts in the thread's ANSI code page to UTF-16, for the Windows files of the modules that open
// what a host named (a COM port, a firmware file): empty when the bytes are not text in that code page
// (MB_ERR_INVALID_CHARS), so that a name is never opened with characters it does not hold. Include it from
// Windows-only files.
#pragma once

#include <windows.h>

#include <string>

namespace Win32 {

inline std::wstring WidenThreadCodePage(const char* text) {
  const int units = ::MultiByteToWideChar(CP_THREAD_ACP, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (units <= 0) {
    return {};
  }
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  ::MultiByteToWideChar(CP_THREAD_ACP, MB_ERR_INVALID_CHARS, text, -1, wide.data(), units);
  wide.pop_back();  // the NUL that the count included
  return wide;
}

}  // namespace Win32
