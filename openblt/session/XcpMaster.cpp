// The XCP master of XcpMaster.h: one command and its answer at a time (busy retries, the checks of every
// answer), the connect, programming (the MTA tracked, PROGRAM_MAX where the slave has it), reading memory
// back and the end of a session. Seed and key are in XcpUnlock.cpp, verify in XcpVerify.cpp.
#include "XcpMaster.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

#include "Checksum.h"
#include "SessionError.h"
#include "XcpProtocol.h"

namespace OpenBlt::Session {
namespace {

namespace Xcp = Common::Xcp;

std::string Milliseconds(std::chrono::milliseconds duration) {
  return std::to_string(duration.count()) + " ms";
}

// An error answer with `code`, as a failure's category.
ErrorInfo AnswerInfo(std::uint8_t code) {
  return ErrorInfo{BLT_ERROR_ERROR_ANSWER, 0, code};
}

}  // namespace

XcpMaster::XcpMaster(FrameLink& link, std::string device, XcpTimeouts timeouts, const PacketTrace& trace,
                     Clock::time_point origin, AwaitedAnswer& awaited)
    : link_(link),
      device_(std::move(device)),
      timeouts_(timeouts),
      trace_(trace),
      origin_(origin),
      awaited_(awaited) {}

std::string XcpMaster::Describe(const Context& context) {
  std::string text(Xcp::CommandName(context.command));
  if (text.empty()) {
    text = "command " + Common::Hex8(context.command);
  }
  if (context.address) {
    text += " at " + Common::Hex32(*context.address);
  }
  if (context.note != nullptr) {
    text += " (";
    text += context.note;
    text += ")";
  }
  return text;
}

void XcpMaster::PutU32(std::uint8_t* at, std::uint32_t value) const {
  for (int i = 0; i < 4; ++i) {
    const int shift = bigEndian_ ? 24 - 8 * i : 8 * i;
    at[i] = static_cast<std::uint8_t>(value >> shift);
  }
}

std::uint32_t XcpMaster::GetU32(const std::uint8_t* at) const {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const int shift = bigEndian_ ? 24 - 8 * i : 8 * i;
    value |= static_cast<std::uint32_t>(at[i]) << shift;
  }
  return value;
}

XcpMaster::Outcome XcpMaster::Exchange(std::size_t length, const Context& context,
                                       std::chrono::milliseconds timeout) {
  // The one MTA rule: every exchange makes the MTA unknown, whatever comes of it (no answer, an error, an
  // answer that does not fit may be another command's, a busy slave that takes the command later); the
  // command that leaves it known says where once its positive answer is checked (SET_MTA, PROGRAM,
  // PROGRAM_MAX, UPLOAD).
  mta_.reset();
  std::optional<Clock::time_point> firstBusy;
  AwaitScope await(awaited_, context.command, timeout);
  for (;;) {
    FrameLink::Received received;
    const std::span<const std::uint8_t> command(cmd_.data(), length);
    if (firstBusy) {
      await.Restart(context.command, timeout);  // sent again after a busy answer
    }
    try {
      // What came since the last answer goes first, the rest of a late answer that a deadline cut included;
      // the command's time counts from after that.
      link_.DropLateInput();
      const Clock::time_point deadline = Clock::now() + timeout;
      if (!link_.Send(command, deadline)) {
        throw SessionError(device_ + ": could not send " + Describe(context) + " within " +
                               Milliseconds(timeout) + " (the line takes no output)",
                           ErrorInfo{BLT_ERROR_PORT_FAILED});
      }
      trace_.Sent(command, origin_);
      received = link_.Receive(deadline);
    } catch (const SessionError& error) {
      if (error.LineLost()) {
        throw SessionError(std::string(error.what()) + " during " + Describe(context), error.Info(),
                           SessionError::Kind::LineLost);
      }
      throw;
    }

    Outcome outcome;
    switch (received.status) {
      case FrameLink::Status::Timeout:
        outcome.reply = Reply::Timeout;
        return outcome;
      case FrameLink::Status::Incomplete:
        outcome.reply = Reply::Incomplete;
        outcome.received = received.received;
        outcome.expected = received.expected;
        return outcome;
      case FrameLink::Status::Frame:
        break;
    }
    trace_.Received(received.packet, origin_);

    outcome.answer = received.packet;
    const std::uint8_t marker = outcome.answer[0];
    if (marker == Xcp::kPositiveAnswer) {
      outcome.reply = Reply::Positive;
      return outcome;
    }
    if (marker != Xcp::kErrorAnswer) {
      throw SessionError(
          Describe(context) + ": answer starts with " + Common::Hex8(marker) + ", neither 0xFF nor 0xFE",
          ErrorInfo{BLT_ERROR_MALFORMED_ANSWER});
    }
    CheckLength(outcome.answer, context, Xcp::kErrorAnswerLength, true);
    outcome.error = outcome.answer[1];
    if (outcome.error != Xcp::kErrCmdBusy) {
      outcome.reply = Reply::Negative;
      return outcome;
    }

    // Busy: the slave did not take the command yet.
    const Clock::time_point now = Clock::now();
    if (!firstBusy) {
      firstBusy = now;
    }
    const auto busyFor = now - *firstBusy;
    if (busyFor >= timeouts_.t7) {
      // It answered, with an error code: ERR_CMD_BUSY is what the call ends with.
      throw SessionError(Describe(context) + ": slave still busy (ERR_CMD_BUSY) " +
                             Milliseconds(timeouts_.t7) + " after its first busy answer",
                         ErrorInfo{BLT_ERROR_ERROR_ANSWER, 0, Xcp::kErrCmdBusy});
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(kBusyPause, timeouts_.t7 - busyFor));
  }
}

void XcpMaster::CheckLength(std::span<const std::uint8_t> answer, const Context& context,
                            std::size_t expected, bool orMore) {
  const bool tooShort = answer.size() < expected;
  if (!tooShort && (orMore || answer.size() == expected)) {
    return;
  }
  throw SessionError(Describe(context) + ": answer of " + std::to_string(answer.size()) +
                         (answer.size() == 1 ? " byte" : " bytes") +
                         (tooShort ? " is too short (" : " is too long (") + std::to_string(expected) +
                         " expected)",
                     ErrorInfo{BLT_ERROR_MALFORMED_ANSWER});
}

std::string XcpMaster::ErrorText(std::uint8_t error, const Context& context) {
  std::string text = Describe(context) + ": error " + Common::Hex8(error);
  const std::string_view name = Xcp::ErrorName(error);
  if (!name.empty()) {
    text += " ";
    text += name;
  }
  return text;
}

void XcpMaster::FailOutcome(const Outcome& outcome, const Context& context,
                            std::chrono::milliseconds timeout) const {
  switch (outcome.reply) {
    case Reply::Timeout:
      throw SessionError("no answer to " + Describe(context) + " within " + Milliseconds(timeout),
                         ErrorInfo{BLT_ERROR_NO_ANSWER, 0, context.command});
    case Reply::Incomplete:
      throw SessionError("incomplete answer to " + Describe(context) + " within " + Milliseconds(timeout) +
                             " (" + std::to_string(outcome.received) + " of " +
                             std::to_string(outcome.expected) + " bytes)",
                         ErrorInfo{BLT_ERROR_NO_ANSWER, 0, context.command});
    case Reply::Negative:
      throw SessionError(ErrorText(outcome.error, context), AnswerInfo(outcome.error));
    case Reply::Positive:
      break;
  }
  throw SessionError(Describe(context) + ": unexpected positive answer",
                     ErrorInfo{BLT_ERROR_MALFORMED_ANSWER});
}

std::span<const std::uint8_t> XcpMaster::Command(std::size_t length, const Context& context,
                                                 std::chrono::milliseconds timeout,
                                                 std::size_t answerLength) {
  const Outcome outcome = Exchange(length, context, timeout);
  if (outcome.reply != Reply::Positive) {
    FailOutcome(outcome, context, timeout);
  }
  CheckLength(outcome.answer, context, answerLength);
  return outcome.answer;
}

void XcpMaster::Connect(std::uint8_t mode) {
  const Context context{Xcp::kConnect, std::nullopt};
  cmd_[0] = Xcp::kConnect;
  cmd_[1] = mode;
  const AwaitScope await(awaited_, Xcp::kConnect, timeouts_.t6 * kConnectTries);  // all tries, one wait
  for (int attempt = 0; attempt < kConnectTries; ++attempt) {
    const Outcome outcome = Exchange(2, context, timeouts_.t6);
    if (outcome.reply == Reply::Timeout || outcome.reply == Reply::Incomplete) {
      continue;  // a slave that is still booting, or one that answers too late: try again
    }
    if (outcome.reply == Reply::Negative) {
      FailOutcome(outcome, context, timeouts_.t6);
    }
    const std::span<const std::uint8_t> answer = outcome.answer;
    CheckLength(answer, context, Xcp::kConnectAnswerLength);
    const std::uint8_t resource = answer[1];
    const std::uint8_t commModeBasic = answer[2];
    bigEndian_ = (commModeBasic & Xcp::kCommModeBigEndian) != 0;
    maxCto_ = answer[3];
    if ((resource & Xcp::kResourcePgm) == 0) {
      throw SessionError("CONNECT: the slave offers no programming (RESOURCE " + Common::Hex8(resource) + ")",
                         ErrorInfo{BLT_ERROR_NO_PROGRAMMING});
    }
    if (maxCto_ < Xcp::kMinMaxCto) {
      throw SessionError(
          "CONNECT: MAX_CTO " + std::to_string(maxCto_) + " is below " + std::to_string(Xcp::kMinMaxCto),
          ErrorInfo{BLT_ERROR_NO_PROGRAMMING});
    }
    return;
  }
  throw SessionError("no answer to CONNECT on " + device_ + " within " + std::to_string(kConnectTries) +
                         " tries of " + Milliseconds(timeouts_.t6),
                     ErrorInfo{BLT_ERROR_NO_ANSWER, 0, Xcp::kConnect});
}

void XcpMaster::StartProgramming() {
  cmd_[0] = Xcp::kProgramStart;
  const std::span<const std::uint8_t> answer =
      Command(1, {Xcp::kProgramStart, std::nullopt}, timeouts_.t3, Xcp::kProgramStartAnswerLength);
  const std::uint8_t announced = answer[3];
  maxCtoPgm_ = announced != 0 ? announced : maxCto_;
  if (maxCtoPgm_ < Xcp::kMinMaxCtoPgm) {
    throw SessionError("PROGRAM_START: MAX_CTO_PGM " + std::to_string(maxCtoPgm_) + " is below " +
                           std::to_string(Xcp::kMinMaxCtoPgm),
                       ErrorInfo{BLT_ERROR_NO_PROGRAMMING});
  }
  programMax_ = true;
  programmingStarted_ = true;  // a PROGRAM_START alone opens no sequence: the first programming command does
  programmingOpen_ = false;
  endFailure_.reset();
}

void XcpMaster::ReopenProgramming() {
  if (!programmingStarted_) {
    StartProgramming();
  }
}

void XcpMaster::NoteProgramming() {
  programmingOpen_ = true;  // whatever the answer: the slave may have taken it
  programmedAnything_ = true;
}

void XcpMaster::EndProgramming() {
  cmd_[0] = Xcp::kProgram;
  cmd_[1] = 0;
  programmingStarted_ = false;  // ended by the command, whatever the answer
  programmingOpen_ = false;
  try {
    Command(2, {Xcp::kProgram, std::nullopt, "end of programming"}, timeouts_.t5, Xcp::kPlainAnswerLength);
  } catch (const SessionError& error) {
    endFailure_ = error;
    throw;
  }
}

void XcpMaster::SetMta(std::uint32_t address) {
  cmd_[0] = Xcp::kSetMta;
  cmd_[1] = 0;
  cmd_[2] = 0;
  cmd_[3] = 0;  // ADDR_EXT
  PutU32(&cmd_[4], address);
  Command(8, {Xcp::kSetMta, address}, timeouts_.t1, Xcp::kPlainAnswerLength);
  mta_ = address;
}

void XcpMaster::ClearMemory(std::uint32_t address, std::uint32_t length) {
  ReopenProgramming();
  SetMta(address);
  cmd_[0] = Xcp::kProgramClear;
  cmd_[1] = 0;  // mode: absolute
  cmd_[2] = 0;
  cmd_[3] = 0;
  PutU32(&cmd_[4], length);
  const Context context{Xcp::kProgramClear, address};
  NoteProgramming();
  Command(8, context, timeouts_.t4, Xcp::kPlainAnswerLength);
}

void XcpMaster::WriteData(std::uint32_t address, std::span<const std::uint8_t> data) {
  ReopenProgramming();
  std::size_t offset = 0;
  while (offset < data.size()) {
    const std::uint32_t at = address + static_cast<std::uint32_t>(offset);
    if (mta_ != at) {
      SetMta(at);
    }
    const std::size_t remaining = data.size() - offset;
    const std::size_t fullPacket = static_cast<std::size_t>(maxCtoPgm_) - 1;
    if (programMax_ && remaining >= fullPacket) {
      cmd_[0] = Xcp::kProgramMax;
      std::memcpy(&cmd_[1], data.data() + offset, fullPacket);
      const Context context{Xcp::kProgramMax, at};
      NoteProgramming();
      const Outcome outcome = Exchange(1 + fullPacket, context, timeouts_.t5);
      if (outcome.reply == Reply::Negative && outcome.error == Xcp::kErrCmdUnknown) {
        programMax_ = false;  // the MTA is unknown (Exchange); the next round sets it again
        continue;
      }
      if (outcome.reply != Reply::Positive) {
        FailOutcome(outcome, context, timeouts_.t5);
      }
      CheckLength(outcome.answer, context, Xcp::kPlainAnswerLength);
      offset += fullPacket;
      mta_ = at + static_cast<std::uint32_t>(fullPacket);
      continue;
    }
    const std::size_t count = std::min(remaining, static_cast<std::size_t>(maxCtoPgm_) - 2);
    cmd_[0] = Xcp::kProgram;
    cmd_[1] = static_cast<std::uint8_t>(count);
    std::memcpy(&cmd_[2], data.data() + offset, count);
    NoteProgramming();
    Command(2 + count, {Xcp::kProgram, at}, timeouts_.t5, Xcp::kPlainAnswerLength);
    offset += count;
    mta_ = at + static_cast<std::uint32_t>(count);
  }
}

void XcpMaster::FinishProgramming() {
  stopResult_ = StopResult::Ok;
  if (!programmedAnything_) {
    // Nothing that ends programming, and no reset: a bootloader may take either as a finished flash (and
    // write its checksum, or start the application). The ECU stays in its bootloader.
    cmd_[0] = Xcp::kDisconnect;
    try {
      Exchange(1, {Xcp::kDisconnect, std::nullopt}, timeouts_.t1);
    } catch (const SessionError&) {
      // a hang-up, an answer that is neither positive nor an error, a slave still busy: no failure
    }
    return;
  }
  if (programmingOpen_) {
    try {
      EndProgramming();
    } catch (const SessionError& error) {
      if (error.LineLost()) {
        stopResult_ = StopResult::EndRefused;
        throw;
      }
      // kept in endFailure_; the reset is still worth sending
    }
  }

  // The slave may reset before it answers, or not answer at all: only an error answer counts.
  cmd_[0] = Xcp::kProgramReset;
  const Context context{Xcp::kProgramReset, std::nullopt};
  const std::chrono::milliseconds wait = std::min(timeouts_.t5, kResetWait);
  Outcome outcome;
  try {
    outcome = Exchange(1, context, wait);
  } catch (const SessionError&) {
    // a hang-up, an answer that is neither positive nor an error, a slave still busy: no failure
  }
  if (endFailure_) {
    stopResult_ = StopResult::EndRefused;
    throw *endFailure_;
  }
  if (outcome.reply == Reply::Negative) {
    stopResult_ = StopResult::ResetRefused;
    FailOutcome(outcome, context, wait);
  }
}

std::optional<XcpMaster::Refusal> XcpMaster::Upload(std::uint32_t address, std::span<std::uint8_t> data,
                                                    bool setMta) {
  if (setMta || mta_ != address) {
    SetMta(address);
  }
  const std::size_t packet = static_cast<std::size_t>(maxCto_) - 1;
  std::size_t offset = 0;
  while (offset < data.size()) {
    const std::uint32_t at = address + static_cast<std::uint32_t>(offset);
    const std::size_t count = std::min(data.size() - offset, packet);
    cmd_[0] = Xcp::kUpload;
    cmd_[1] = static_cast<std::uint8_t>(count);
    const Context context{Xcp::kUpload, at};
    const Outcome outcome = Exchange(2, context, timeouts_.t1);
    if (outcome.reply == Reply::Negative &&
        (outcome.error == Xcp::kErrCmdUnknown || outcome.error == Xcp::kErrPgmActive)) {
      return Refusal{outcome.error, at};
    }
    if (outcome.reply != Reply::Positive) {
      FailOutcome(outcome, context, timeouts_.t1);
    }
    CheckLength(outcome.answer, context, 1 + count);
    std::memcpy(data.data() + offset, outcome.answer.data() + 1, count);
    offset += count;
    mta_ = at + static_cast<std::uint32_t>(count);
  }
  return std::nullopt;
}

void XcpMaster::ReadData(std::uint32_t address, std::span<std::uint8_t> data) {
  if (const std::optional<Refusal> refusal = Upload(address, data, true)) {
    throw SessionError(ErrorText(refusal->error, {Xcp::kUpload, refusal->address}),
                       AnswerInfo(refusal->error));
  }
}

}  // namespace OpenBlt::Session
