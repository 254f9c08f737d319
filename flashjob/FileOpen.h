// The firmware file as the flash library opens it: by the narrow name the component hands the library, so
// that the digest is taken of the very file that the library loads. One file per system: FileOpenPosix.cpp
// (the name's bytes, fopen "e"), FileOpenWin32.cpp (the name widened from the thread's code page as the
// library widens it, _wfopen "N").
#pragma once

#include <cstdio>
#include <string>

namespace FlashJob {

// The file opened for reading in binary, never inherited by a child process; nullptr with errno set when it
// cannot be opened.
std::FILE* OpenFirmwareFile(const std::string& narrowPath);

}  // namespace FlashJob
