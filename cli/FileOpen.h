// Files that nativeflash itself opens (the log, the firmware for its digest), named in UTF-8 as its options
// take them, and never inherited by a child process. One file per system: FileOpenPosix.cpp (fopen, "e"),
// FileOpenWin32.cpp (_wfopen on the UTF-16 name, "N").
#pragma once

#include <cstdio>
#include <string>

namespace Cli {

// std::fopen with `mode` ("rb", "a", ...): nullptr with errno set when it cannot be opened.
std::FILE* OpenFile(const std::string& path, const char* mode);

}  // namespace Cli
