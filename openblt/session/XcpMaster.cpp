#include "XcpMaster.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

#include "SessionError.h"
#include "XcpCodes.h"

namespace Blt::Session {
namespace {

std::string Milliseconds(std::chrono::milliseconds duration) {
  return std::to_string(duration.count()) + " ms";
}

}  // namespace

XcpMaster::XcpMaster(FrameLink& link, std::string device, XcpTimeouts timeouts)
    : link_(link), device_(std::move(device)), timeouts_(timeouts) {}

std::string XcpMaster::Describe(const Context& context) {
  std::string text(Xcp::CommandName(context.command));
  if (text.empty()) {
    text = "command " + HexText(context.command, 2);
  }
  if (context.address) {
    text += " at " + HexText(*context.address, 8);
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

XcpMaster::Outcome XcpMaster::Exchange(std::size_t length, const Context& context,
                                       std::chrono::milliseconds timeout) {
  std::optional<Clock::time_point> firstBusy;
  for (;;) {
    const Clock::time_point deadline = Clock::now() + timeout;
    FrameLink::Received received;
    try {
      if (!link_.Send(std::span<const std::uint8_t>(cmd_.data(), length), deadline)) {
        mta_.reset();
        throw SessionError(device_ + ": could not send " + Describe(context) + " within " +
                           Milliseconds(timeout) + " (the line takes no output)");
      }
      received = link_.Receive(deadline);
    } catch (const SessionError& error) {
      mta_.reset();
      if (error.LineLost()) {
        throw SessionError(std::string(error.what()) + " during " + Describe(context),
                           SessionError::Kind::LineLost);
      }
      throw;
    }

    Outcome outcome;
    switch (received.status) {
      case FrameLink::Status::Timeout:
        mta_.reset();
        outcome.reply = Reply::Timeout;
        return outcome;
      case FrameLink::Status::Incomplete:
        mta_.reset();
        outcome.reply = Reply::Incomplete;
        outcome.received = received.received;
        outcome.expected = received.expected;
        return outcome;
      case FrameLink::Status::Frame:
        break;
    }

    outcome.answer = received.packet;
    const std::uint8_t marker = outcome.answer[0];
    if (marker == Xcp::kPositiveAnswer) {
      outcome.reply = Reply::Positive;
      return outcome;
    }
    if (marker != Xcp::kErrorAnswer) {
      mta_.reset();
      throw SessionError(Describe(context) + ": answer starts with " + HexText(marker, 2) +
                         ", neither 0xFF nor 0xFE");
    }
    CheckLength(outcome.answer, context, 2);
    outcome.error = outcome.answer[1];
    if (outcome.error != Xcp::kErrCmdBusy) {
      mta_.reset();
      outcome.reply = Reply::Negative;
      return outcome;
    }

    // Busy: the slave did not take the command; the MTA stays as it was.
    const Clock::time_point now = Clock::now();
    if (!firstBusy) {
      firstBusy = now;
    }
    const auto busyFor = now - *firstBusy;
    if (busyFor >= timeouts_.t7) {
      throw SessionError(Describe(context) + ": slave still busy (ERR_CMD_BUSY) " +
                         Milliseconds(timeouts_.t7) + " after its first busy answer");
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(kBusyPause, timeouts_.t7 - busyFor));
  }
}

void XcpMaster::CheckLength(std::span<const std::uint8_t> answer, const Context& context,
                            std::size_t minLength) const {
  if (answer.size() < minLength) {
    throw SessionError(Describe(context) + ": answer of " + std::to_string(answer.size()) +
                       (answer.size() == 1 ? " byte" : " bytes") + " is too short (" +
                       std::to_string(minLength) + " expected)");
  }
}

void XcpMaster::FailOutcome(const Outcome& outcome, const Context& context,
                            std::chrono::milliseconds timeout) const {
  switch (outcome.reply) {
    case Reply::Timeout:
      throw SessionError("no answer to " + Describe(context) + " within " + Milliseconds(timeout));
    case Reply::Incomplete:
      throw SessionError("incomplete answer to " + Describe(context) + " within " + Milliseconds(timeout) +
                         " (" + std::to_string(outcome.received) + " of " + std::to_string(outcome.expected) +
                         " bytes)");
    case Reply::Negative: {
      std::string text = Describe(context) + ": error " + HexText(outcome.error, 2);
      const std::string_view name = Xcp::ErrorName(outcome.error);
      if (!name.empty()) {
        text += " ";
        text += name;
      }
      throw SessionError(text);
    }
    case Reply::Positive:
      break;
  }
  throw SessionError(Describe(context) + ": unexpected positive answer");
}

std::span<const std::uint8_t> XcpMaster::Command(std::size_t length, const Context& context,
                                                 std::chrono::milliseconds timeout, std::size_t minLength) {
  const Outcome outcome = Exchange(length, context, timeout);
  if (outcome.reply != Reply::Positive) {
    FailOutcome(outcome, context, timeout);
  }
  CheckLength(outcome.answer, context, minLength);
  return outcome.answer;
}

void XcpMaster::Connect(std::uint8_t mode) {
  const Context context{Xcp::kConnect, std::nullopt};
  cmd_[0] = Xcp::kConnect;
  cmd_[1] = mode;
  for (int attempt = 0; attempt < kConnectTries; ++attempt) {
    const Outcome outcome = Exchange(2, context, timeouts_.t6);
    if (outcome.reply == Reply::Timeout || outcome.reply == Reply::Incomplete) {
      continue;  // a slave that is still booting, or a late answer cut by the flush: try again
    }
    if (outcome.reply == Reply::Negative) {
      FailOutcome(outcome, context, timeouts_.t6);
    }
    const std::span<const std::uint8_t> answer = outcome.answer;
    CheckLength(answer, context, Xcp::kConnectAnswerLength);
    mta_.reset();
    const std::uint8_t resource = answer[1];
    const std::uint8_t commModeBasic = answer[2];
    bigEndian_ = (commModeBasic & Xcp::kCommModeBigEndian) != 0;
    maxCto_ = answer[3];
    if ((resource & Xcp::kResourcePgm) == 0) {
      throw SessionError("CONNECT: the slave offers no programming (RESOURCE " + HexText(resource, 2) + ")");
    }
    if (maxCto_ < Xcp::kMinMaxCto) {
      throw SessionError("CONNECT: MAX_CTO " + std::to_string(maxCto_) + " is below " +
                         std::to_string(Xcp::kMinMaxCto));
    }
    return;
  }
  throw SessionError("no answer to CONNECT on " + device_ + " within " + std::to_string(kConnectTries) +
                     " tries of " + Milliseconds(timeouts_.t6));
}

void XcpMaster::CheckProgrammingUnlocked(bool seedKeyConfigured) {
  cmd_[0] = Xcp::kGetStatus;
  const std::span<const std::uint8_t> answer =
      Command(1, {Xcp::kGetStatus, std::nullopt}, timeouts_.t1, Xcp::kGetStatusAnswerLength);
  const std::uint8_t protection = answer[2];
  if ((protection & Xcp::kProtectionPgm) != 0) {
    throw SessionError(
        "GET_STATUS: programming is locked (PROTECTION " + HexText(protection, 2) + ") and " +
        (seedKeyConfigured ? "unlocking by seed/key is not supported" : "no seed/key library is configured"));
  }
}

void XcpMaster::StartProgramming() {
  cmd_[0] = Xcp::kProgramStart;
  const std::span<const std::uint8_t> answer =
      Command(1, {Xcp::kProgramStart, std::nullopt}, timeouts_.t3, Xcp::kProgramStartAnswerLength);
  mta_.reset();
  const std::uint8_t announced = answer[3];
  maxCtoPgm_ = announced != 0 ? announced : maxCto_;
  if (maxCtoPgm_ < Xcp::kMinMaxCtoPgm) {
    throw SessionError("PROGRAM_START: MAX_CTO_PGM " + std::to_string(maxCtoPgm_) + " is below " +
                       std::to_string(Xcp::kMinMaxCtoPgm));
  }
  programMax_ = true;
}

void XcpMaster::SetMta(std::uint32_t address) {
  cmd_[0] = Xcp::kSetMta;
  cmd_[1] = 0;
  cmd_[2] = 0;
  cmd_[3] = 0;  // ADDR_EXT
  PutU32(&cmd_[4], address);
  Command(8, {Xcp::kSetMta, address}, timeouts_.t1, 1);
  mta_ = address;
}

void XcpMaster::ClearMemory(std::uint32_t address, std::uint32_t length) {
  SetMta(address);
  cmd_[0] = Xcp::kProgramClear;
  cmd_[1] = 0;  // mode: absolute
  cmd_[2] = 0;
  cmd_[3] = 0;
  PutU32(&cmd_[4], length);
  const Context context{Xcp::kProgramClear, address};
  mta_.reset();
  Command(8, context, timeouts_.t4, 1);
}

void XcpMaster::WriteData(std::uint32_t address, std::span<const std::uint8_t> data) {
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
      const Outcome outcome = Exchange(1 + fullPacket, context, timeouts_.t5);
      if (outcome.reply == Reply::Negative && outcome.error == Xcp::kErrCmdUnknown) {
        programMax_ = false;  // the MTA is unknown now; the next round sets it again
        continue;
      }
      if (outcome.reply != Reply::Positive) {
        FailOutcome(outcome, context, timeouts_.t5);
      }
      offset += fullPacket;
      mta_ = at + static_cast<std::uint32_t>(fullPacket);
      continue;
    }
    const std::size_t count = std::min(remaining, static_cast<std::size_t>(maxCtoPgm_) - 2);
    cmd_[0] = Xcp::kProgram;
    cmd_[1] = static_cast<std::uint8_t>(count);
    std::memcpy(&cmd_[2], data.data() + offset, count);
    Command(2 + count, {Xcp::kProgram, at}, timeouts_.t5, 1);
    offset += count;
    mta_ = at + static_cast<std::uint32_t>(count);
  }
}

void XcpMaster::FinishProgramming() {
  std::optional<SessionError> endFailure;
  cmd_[0] = Xcp::kProgram;
  cmd_[1] = 0;
  try {
    Command(2, {Xcp::kProgram, std::nullopt, "end of programming"}, timeouts_.t5, 1);
  } catch (const SessionError& error) {
    if (error.LineLost()) {
      throw;
    }
    endFailure = error;  // the reset is still worth sending
  }

  cmd_[0] = Xcp::kProgramReset;
  const Context context{Xcp::kProgramReset, std::nullopt};
  Outcome outcome;
  try {
    outcome = Exchange(1, context, timeouts_.t5);
  } catch (const SessionError& error) {
    if (!error.LineLost()) {
      throw;
    }
    // The slave may reset, and drop the line, before it answers.
  }
  if (endFailure) {
    throw *endFailure;
  }
  if (outcome.reply == Reply::Negative) {
    FailOutcome(outcome, context, timeouts_.t5);
  }
}

}  // namespace Blt::Session
