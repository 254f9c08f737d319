// XCP 1.0 master for a flash bootloader: the commands a flashing session needs, one command and one answer at
// a time over a FrameLink, with busy retries, the byte order the slave announced, PROGRAM_MAX where the slave
// has it and the memory transfer address (MTA) tracked so that a redundant SET_MTA is left out.
//
// Every failure throws SessionError with a text naming the command, its address where it has one, and what
// went wrong: "PROGRAM_CLEAR at 0x08004000: error 0x31 ERR_GENERIC", "no answer to PROGRAM at 0x08004100
// within 1000 ms".
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "FrameLink.h"

namespace Blt::Session {

struct XcpTimeouts {
  std::chrono::milliseconds t1{1000};   // command answer
  std::chrono::milliseconds t3{2000};   // PROGRAM_START
  std::chrono::milliseconds t4{10000};  // PROGRAM_CLEAR
  std::chrono::milliseconds t5{1000};   // PROGRAM, PROGRAM_MAX, PROGRAM_RESET
  std::chrono::milliseconds t6{50};     // CONNECT, per try
  std::chrono::milliseconds t7{2000};   // busy: how long after the first busy answer retries go on
};

class XcpMaster {
 public:
  static constexpr int kConnectTries = 20;
  static constexpr std::chrono::milliseconds kBusyPause{10};

  // `device` only names the line in error texts.
  XcpMaster(FrameLink& link, std::string device, XcpTimeouts timeouts);

  // CONNECT with `mode`, tried up to kConnectTries times while unanswered, each try waiting T6. Takes the
  // byte order and MAX_CTO; fails when the slave offers no programming or its MAX_CTO is below 8.
  void Connect(std::uint8_t mode);
  // GET_STATUS; fails when programming is locked (no seed/key unlocking here).
  void CheckProgrammingUnlocked(bool seedKeyConfigured);
  // PROGRAM_START; keeps MAX_CTO_PGM (MAX_CTO where the slave answers 0), fails when it is below 3.
  void StartProgramming();

  // SET_MTA `address`; PROGRAM_CLEAR `length`.
  void ClearMemory(std::uint32_t address, std::uint32_t length);
  // SET_MTA `address` unless the MTA is known to be there; PROGRAM_MAX for every full packet, PROGRAM for the
  // rest. A slave that answers CMD_UNKNOWN to PROGRAM_MAX gets PROGRAM from then on.
  void WriteData(std::uint32_t address, std::span<const std::uint8_t> data);
  // PROGRAM with no data, which ends the programming sequence, then PROGRAM_RESET, whose missing answer (or a
  // hang-up in its place) is no failure.
  void FinishProgramming();

  bool BigEndian() const { return bigEndian_; }
  std::uint8_t MaxCto() const { return maxCto_; }
  std::uint8_t MaxCtoPgm() const { return maxCtoPgm_; }
  bool UsesProgramMax() const { return programMax_; }
  std::optional<std::uint32_t> Mta() const { return mta_; }

 private:
  // What a command is about, for error texts.
  struct Context {
    std::uint8_t command;
    std::optional<std::uint32_t> address;
    const char* note = nullptr;
  };
  enum class Reply { Positive, Negative, Timeout, Incomplete };
  struct Outcome {
    Reply reply = Reply::Timeout;
    std::span<const std::uint8_t> answer;
    std::uint8_t error = 0;
    std::size_t received = 0;
    std::size_t expected = 0;
  };

  // Sends the first `length` bytes of cmd_ and waits `timeout` for the answer; a busy answer sends the
  // command again after kBusyPause until T7 has passed since the first one. Throws on a lost line, an
  // unusable answer and a slave that stays busy.
  Outcome Exchange(std::size_t length, const Context& context, std::chrono::milliseconds timeout);
  // Exchange that accepts only a positive answer of at least `minLength` bytes.
  std::span<const std::uint8_t> Command(std::size_t length, const Context& context,
                                        std::chrono::milliseconds timeout, std::size_t minLength);
  [[noreturn]] void FailOutcome(const Outcome& outcome, const Context& context,
                                std::chrono::milliseconds timeout) const;
  void CheckLength(std::span<const std::uint8_t> answer, const Context& context, std::size_t minLength) const;
  // "PROGRAM at 0x08004100"
  static std::string Describe(const Context& context);

  void SetMta(std::uint32_t address);
  void PutU32(std::uint8_t* at, std::uint32_t value) const;

  FrameLink& link_;
  std::string device_;
  XcpTimeouts timeouts_;
  bool bigEndian_ = false;
  std::uint8_t maxCto_ = 0;
  std::uint8_t maxCtoPgm_ = 0;
  bool programMax_ = true;
  std::optional<std::uint32_t> mta_;
  std::array<std::uint8_t, FrameLink::kMaxPacket> cmd_{};
};

}  // namespace Blt::Session
