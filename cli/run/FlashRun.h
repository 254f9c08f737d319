// The host sequence of nativeflash for one ECU: the file loaded and checked first, then on one
// NativeFlasher InitializeBootloader (tried again and again with --wait), FlashFirmware, the verify of what
// was written (unless --no-verify), CloseBootloader (on every path: failure, exception, Ctrl-C) and the
// check of what the stop met. Tells it all through a RunReport (for a person, or JSON for programs), with
// one failure line saying what failed and why; with --simulate runs the simulated ECU and checks its memory
// afterwards.
#pragma once

#include "LogSink.h"
#include "Options.h"
#include "RunReport.h"

namespace Cli {

// The exit status: kExitFlashed, kExitFailed or kExitUsage. `log` shows its entries through `report`.
int RunFlash(const Options& options, RunReport& report, LogSink& log);

}  // namespace Cli
