// Arguments.h on Windows: GetCommandLineW split by CommandLineToArgvW, each argument in UTF-8.
#include <windows.h>

#include <shellapi.h>  // after windows.h, which it needs

#include "Arguments.h"
#include "Utf.h"

namespace Cli {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) {
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) {
    const std::wstring_view argument(wide[i]);
    arguments.push_back(Core::ToUtf8(std::u16string(argument.begin(), argument.end())));
  }
  ::LocalFree(wide);
  return arguments;
}

}  // namespace Cli
