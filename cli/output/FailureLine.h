// The failure lines of a start and of a file, cause first where the library's failure category says what the
// cause was: a port that cannot be opened ("cannot open /dev/ttyUSB9: No such file or directory"; for a
// missing permission the device's own group), a file that cannot be flashed ("bad.srec: line 2: checksum
// 0xC3, expected 0x8A"), an ECU that does not answer CONNECT (the next step to take); the component's message
// follows in parentheses. Every other failure reads "what failed: the component's message (the library's
// reason)". A locked ECU and a key it refused get the next step ("give the ECU maker's key library with
// --seed-key LIBRARY"), a key library that cannot be used its own reason first. Decided from the category and
// its detail alone, never from the wording of a text; the texts are shown as they are.
#pragma once

#include <optional>
#include <string>

#include "JobResult.h"
#include "JsonLines.h"

namespace Cli {

// "MESSAGE (REASON)": the component's log message, or the job's words, and the library's reason.
std::string Explain(const std::optional<std::string>& message, const std::string& reason);

// The library's category name ("port-not-found"), empty for none.
std::string CategoryOf(const FlashJob::LibraryError& error);

// A file that cannot be flashed (the check, or the component's own load); `nothingSentTo` ends the line:
// "the ECU", "the ECU's flash", "any ECU".
Failure FileFailure(const std::string& file, const FlashJob::JobResult& result,
                    const std::string& nothingSentTo);

// A start on `port` that failed with one try, or for a reason that ends a wait.
Failure ConnectFailure(const std::string& port, const FlashJob::JobResult& result);

// --verify-only found the ECU's memory different: "demo.srec differs from the ECU's memory, first at
// 0x08004000 (REASON)".
Failure DifferentFailure(const std::string& file, const FlashJob::JobResult& result);

// --trace FILE cannot be opened (`error`: "cannot open the trace file FILE: REASON"): nothing was sent.
Failure TraceFileFailure(const std::string& error);

}  // namespace Cli
