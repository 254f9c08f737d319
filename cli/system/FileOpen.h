// Files that nativeflash itself opens (the log, the firmware for its digest), named in UTF-8 as its options
// take them, and never inherited by a child process. One file per system: FileOpenPosix.cpp (fopen, "e";
// open(2) for the log), FileOpenWin32.cpp (_wfopen on the UTF-16 name, "N").
#pragma once

#include <cstdio>
#include <string>

namespace Cli {

// std::fopen with `mode` ("rb", "a", ...): nullptr with errno set when it cannot be opened.
std::FILE* OpenFile(const std::string& path, const char* mode);

// The --log file, for appending bytes as they are: nullptr with the reason ("cannot open log file PATH: ...")
// in `error`. On POSIX a FIFO is opened without waiting for a reader (without one it is refused at once) and
// written without blocking, and a terminal never becomes the controlling one.
std::FILE* OpenLogFile(const std::string& path, std::string& error);

}  // namespace Cli
