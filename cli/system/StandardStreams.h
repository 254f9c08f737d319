// The process's standard descriptors made safe before nativeflash opens anything. A closed descriptor 0, 1 or
// 2 is opened on /dev/null, so that no file or serial port of ours can become standard output or error (and
// get the progress text written onto the ECU's line). SIGPIPE is ignored, so that a reader of our output that
// goes away makes a write fail (the console then stops writing there) instead of killing a flash half-way.
// One file per system: StandardStreamsPosix.cpp; StandardStreamsWin32.cpp, where a COM port is a handle that
// can never become a standard stream and a reader that goes away only fails the write. And lines that end in
// LF alone where a program reads them (--json), which Windows' text mode would end in CR LF.
#pragma once

#include <cstdio>
#include <string>

namespace Cli {

// False, with the reason in `error`, when a closed descriptor cannot be opened on /dev/null.
bool SecureStandardStreams(std::string& error);

// Lines written to `stream` from now on end in LF alone, as JSON Lines do on every system: on Windows the
// stream leaves text mode; elsewhere nothing changes.
void WriteLfLineEnds(std::FILE* stream);

}  // namespace Cli
