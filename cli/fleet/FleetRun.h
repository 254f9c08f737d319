// nativeflash over several ECUs (several --port, or --simulate=N): a child nativeflash --json per ECU (the
// library holds one session per process), started without a shell in a process group of its own; their
// JSON lines read by this parent with the schema's own reader (JsonLines.h) and told through the fleet's
// report (FleetReport.h: a RunReport per ECU, as one ECU's run tells its events, a line per ECU on a
// terminal, each line after its ECU elsewhere, the events tagged with the ECU under --json). The parent
// writes one log file with every entry tagged by its ECU, forwards each Ctrl-C once to every child, and ends
// with a table and one exit status: 0 only when every ECU's job succeeded.
#pragma once

#include <string>

#include "Console.h"
#include "LogSink.h"
#include "Options.h"

namespace Cli {

// `program`: this program's own path, started again for each ECU.
int RunFleet(const Options& options, Console& console, LogFile* logFile, const std::string& program);

// The arguments of the child for the `ecu`-th ECU (1-based): --json -v, the run's options, its port or
// --simulate with its faults, and the file.
std::vector<std::string> ChildArguments(const Options& options, std::size_t ecu);

}  // namespace Cli
