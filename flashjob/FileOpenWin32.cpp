// FileOpen.h on Windows: the narrow name widened from the thread's code page (win32/Win32Text.h, as the
// library's firmware file does), opened by _wfopen and not inherited through its "N".
#include <cerrno>
#include <cstdio>

#include "FileOpen.h"
#include "Win32Text.h"

namespace FlashJob {

std::FILE* OpenFirmwareFile(const std::string& narrowPath) {
  const std::wstring name = Win32::WidenThreadCodePage(narrowPath.c_str());
  if (name.empty()) {
    errno = narrowPath.empty() ? ENOENT : EILSEQ;  // no name, or not text in the thread's code page
    return nullptr;
  }
  return _wfopen(name.c_str(), L"rbN");
}

}  // namespace FlashJob
