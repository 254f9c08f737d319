// The command line as UTF-8 texts, as the options take them. One file per system: ArgumentsPosix.cpp (argv as
// it is: the system's bytes, conventionally UTF-8), ArgumentsWin32.cpp (the UTF-16 command line, split as
// CommandLineToArgvW splits it: argv would hold it in the ANSI code page, which loses what that cannot show).
#pragma once

#include <string>
#include <vector>

namespace Cli {

std::vector<std::string> Utf8Arguments(int argc, char** argv);

}  // namespace Cli
