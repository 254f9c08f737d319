// FileOpen.h on Windows: the UTF-8 name in UTF-16 for _wfopen, not inherited through its "N".
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "FileOpen.h"
#include "Utf.h"

namespace Cli {

std::FILE* OpenFile(const std::string& path, const char* mode) {
  const std::u16string name = Core::ToUtf16(path);
  const std::u16string wideMode = Core::ToUtf16(std::string(mode) + "N");
  return _wfopen(reinterpret_cast<const wchar_t*>(name.c_str()),
                 reinterpret_cast<const wchar_t*>(wideMode.c_str()));
}

std::FILE* OpenLogFile(const std::string& path, std::string& error) {
  std::FILE* file = OpenFile(path, "ab");
  if (file == nullptr) {
    error = "cannot open log file " + path + ": " + std::strerror(errno);
  }
  return file;
}

}  // namespace Cli
