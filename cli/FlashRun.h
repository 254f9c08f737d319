// The host sequence of nativeflash: the file loaded and checked first, then on one NativeFlasher
// InitializeBootloader, FlashFirmware, the verify of what was written (unless --no-verify), CloseBootloader
// (on every path: failure, exception, Ctrl-C) and the check of what the stop met. Shows progress, prints one
// failure line saying what failed and why, and with --simulate runs the simulated ECU and checks its memory
// afterwards.
#pragma once

#include "Console.h"
#include "LogSink.h"
#include "Options.h"

namespace Cli {

// The exit status: kExitFlashed, kExitFailed or kExitUsage.
int RunFlash(const Options& options, Console& console, LogSink& log);

}  // namespace Cli
