// Outputs that must not be the ECU's own line: the --log and --trace files and the standard streams. Text
// written there (a log line, the progress bar) reaches the ECU as commands, mid-flash. Checked before the log
// is opened and before anything is sent.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "Options.h"

namespace Cli {

struct OutputRefusal {
  std::string message;          // the usage error (exit 2)
  std::FILE* tellOn = nullptr;  // the standard stream to say it on: one that is no port; nullptr for none
};

// The refusal of the run, or nullopt when no output is one of the ports.
std::optional<OutputRefusal> OutputOnAPort(const Options& options, std::FILE* out, std::FILE* err);

}  // namespace Cli
