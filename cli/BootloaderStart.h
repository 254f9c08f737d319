// The start of the session: one InitializeBootloader, or with --wait tries until the time is up. A try is
// made once the device node exists (a missing node is waited for); a try that failed for a reason that can
// pass is followed at once by the next, any other reason ends the wait. The log entries of a failed try are
// shown only when it failed otherwise than the try shown before it; the others are counted ("(17 more tries
// failed the same way)"). The log file gets every entry.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "LogSink.h"
#include "NativeFlasher.h"
#include "RunReport.h"

namespace Cli {

struct StartOutcome {
  enum class Kind {
    Connected,
    Refused,      // a try failed for a reason that does not pass (or the one try without --wait failed)
    TimedOut,     // --wait: the time ran out
    Interrupted,  // a signal arrived (Interrupt::Pending)
  };
  Kind kind = Kind::Refused;
  std::optional<std::string> componentError;  // the component's Error entry of the last try
  std::string reason;                         // the library's reason for the last try's failure
  unsigned tries = 0;
  bool deviceMissing = false;  // TimedOut: the device node never appeared
  int signal = 0;
};

// `wait`: nullopt for one try.
StartOutcome StartSession(Native::NativeFlasher& flasher, const std::string& port,
                          std::optional<std::chrono::milliseconds> wait, LogSink& log, RunReport& report);

}  // namespace Cli
