// XCP 1.0 master for a flash bootloader: the commands a flashing session needs, one command and one answer at
// a time over a FrameLink, with busy retries, the byte order the slave announced, PROGRAM_MAX where the slave
// has it and the memory transfer address (MTA) tracked so that a redundant SET_MTA is left out. It reads ECU
// memory back and verifies it, by BUILD_CHECKSUM where the slave offers it and by reading back otherwise
// (XcpVerify.cpp). A slave whose programming is protected is unlocked by seed and key (XcpUnlock.cpp).
//
// Every answer must fit its command: a positive answer of another length than the command's, an error answer
// without its code, or an answer that is neither positive nor an error fails the command.
//
// Every failure throws SessionError with a text naming the command, its address where it has one, and what
// went wrong: "PROGRAM_CLEAR at 0x08004000: error 0x31 ERR_GENERIC", "no answer to PROGRAM at 0x08004100
// within 1000 ms", "PROGRAM at 0x08004100: answer of 7 bytes is too long (1 expected)"; and with its
// category (BLT_ERROR_*): no or an incomplete answer NO_ANSWER with the command in the detail; an error
// answer ERROR_ANSWER with its code (a slave still busy after T7 too, with ERR_CMD_BUSY: it did answer); a
// wrong length or marker MALFORMED_ANSWER; no programming resource or too small packets NO_PROGRAMMING;
// programming locked ECU_LOCKED; a difference found by verify VERIFY_DIFFERS; a lost line LINE_LOST as the
// line gave it.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "AwaitedAnswer.h"
#include "Checksum.h"
#include "Clock.h"
#include "FrameLink.h"
#include "KeySource.h"
#include "PacketTrace.h"
#include "SessionError.h"

namespace OpenBlt::Session {

// What the stop of a session met.
enum class StopResult {
  Ok,
  EndRefused,    // the end of programming (PROGRAM n = 0) failed: the image may be incomplete
  ResetRefused,  // the slave answered PROGRAM_RESET with an error: a warning
};

// How a verify checks (openblt_ext.h, BLT_VERIFY_MODE_*).
enum class VerifyMode {
  Strong,    // by CRC; a block the ECU sums additively is read back; additive alone is no verify
  Checksum,  // any checksum the ECU offers, additive ones too (then weak)
  ReadBack,  // every byte read back
  // Strong, to tell whether a flash may be left out: a checksum that differs is a difference at once, at the
  // start of its block (no second answer, no reading back)
  Precheck,
};

// How a verify went, and what it checked.
struct VerifyReport {
  enum class Outcome {
    Equal,       // the ECU holds the data
    Differs,     // a difference, confirmed by a second read
    Impossible,  // the ECU cannot be verified (ERR_PGM_ACTIVE; neither BUILD_CHECKSUM nor UPLOAD)
    Failed,      // the verify itself failed: no answer, a lost line, a refused command
  };
  Outcome outcome = Outcome::Failed;
  std::uint8_t checksumType = 0;  // TYPE of the checksummed bytes; 0 where none were
  const char* checksumName = "";  // its name; a static text
  std::uint32_t checksummedBytes = 0;
  std::uint32_t weakBytes = 0;  // of checksummedBytes, those covered by an additive checksum alone
  std::uint32_t readBackBytes = 0;
  std::uint32_t mismatchAddress = 0;  // Differs: the first differing address, the byte expected there and
  std::uint8_t expected = 0;          // the byte the ECU holds there
  std::uint8_t read = 0;
};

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
  // BUILD_CHECKSUM covers at most this many bytes at a time.
  static constexpr std::uint32_t kMaxChecksumBlock = 0x10000;
  // PROGRAM_RESET waits for its answer at most the shorter of T5 and this.
  static constexpr std::chrono::milliseconds kResetWait{100};

  // `device` only names the line in error texts. `trace` hears every packet sent and received, timed from
  // `origin`; `awaited` tells which answer is awaited while the master waits. Both must outlive the master.
  XcpMaster(FrameLink& link, std::string device, XcpTimeouts timeouts,
            const PacketTrace& trace = PacketTrace::Off(), Clock::time_point origin = Clock::now(),
            AwaitedAnswer& awaited = AwaitedAnswer::Unread());

  // CONNECT with `mode`, tried up to kConnectTries times while unanswered, each try waiting T6. Takes the
  // byte order and MAX_CTO; fails when the slave offers no programming or its MAX_CTO is below 8.
  void Connect(std::uint8_t mode);
  // GET_STATUS; where programming is locked, unlocks it with the key that `keys` gives to the ECU's seed
  // (XcpUnlock.cpp; protocol.md, "Seed and key"). Without `keys` a locked ECU fails the start with
  // BLT_ERROR_ECU_LOCKED; a key the ECU refuses fails it with BLT_ERROR_KEY_REFUSED, and no other key is
  // sent.
  void UnlockProgramming(KeySource* keys);
  // PROGRAM_START; keeps MAX_CTO_PGM (MAX_CTO where the slave answers 0), fails when it is below 3.
  void StartProgramming();

  // SET_MTA `address`; PROGRAM_CLEAR `length`. PROGRAM_START first when the programming sequence was ended.
  void ClearMemory(std::uint32_t address, std::uint32_t length);
  // SET_MTA `address` unless the MTA is known to be there; PROGRAM_MAX for every full packet, PROGRAM for the
  // rest. A slave that answers CMD_UNKNOWN to PROGRAM_MAX gets PROGRAM from then on. PROGRAM_START first when
  // the programming sequence was ended.
  void WriteData(std::uint32_t address, std::span<const std::uint8_t> data);
  // SET_MTA `address`; UPLOAD of at most MAX_CTO - 1 bytes at a time until `data` is full.
  void ReadData(std::uint32_t address, std::span<std::uint8_t> data);
  // Checks that the ECU holds `data` at `address`: ends an open programming sequence (its answer checked),
  // then BUILD_CHECKSUM over blocks of at most kMaxChecksumBlock bytes, read back where a checksum cannot be
  // had or differs twice; a difference read back is read once more and reported only if it persists. In
  // mode Strong a block that an additive checksum matched is read back too (where it cannot be, the verify
  // is impossible: "checked by ADD_11 checksum only: errors that cancel are not caught"); in mode ReadBack
  // every block is read back without BUILD_CHECKSUM; mode Precheck is Strong but for a checksum that differs,
  // which fails the verify at once as a difference at its block's start.
  // `report` says how it went, also when this throws: "verify at 0x08004123: expected 0x5A, read 0x5B",
  // "the ECU cannot be verified: ...".
  void VerifyData(std::uint32_t address, std::span<const std::uint8_t> data, VerifyReport& report,
                  VerifyMode mode = VerifyMode::Strong);
  // Ends the session on the wire. A session that programmed something: PROGRAM with no data, which ends the
  // programming sequence, when it is open; then PROGRAM_RESET, waiting for its answer at most the shorter of
  // T5 and kResetWait: a missing answer (or a hang-up in its place) is no failure. Throws when the end of
  // programming failed (now or at a verify since the last PROGRAM_START) or the reset was answered with an
  // error; LastStopResult() tells which. A session that programmed nothing changes nothing on the ECU: it
  // sends DISCONNECT instead, waiting T1 for its answer, and neither a missing nor an error answer fails.
  void FinishProgramming();
  StopResult LastStopResult() const { return stopResult_; }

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
  // unusable answer and a slave that stays busy. Makes the MTA unknown: the caller sets it again.
  Outcome Exchange(std::size_t length, const Context& context, std::chrono::milliseconds timeout);
  // Exchange that accepts only a positive answer of exactly `answerLength` bytes.
  std::span<const std::uint8_t> Command(std::size_t length, const Context& context,
                                        std::chrono::milliseconds timeout, std::size_t answerLength);
  [[noreturn]] void FailOutcome(const Outcome& outcome, const Context& context,
                                std::chrono::milliseconds timeout) const;
  // "PROGRAM at 0x08004100: error 0x31 ERR_GENERIC"
  static std::string ErrorText(std::uint8_t error, const Context& context);
  // Throws unless `answer` has `expected` bytes (at least that many: `orMore`).
  void CheckLength(std::span<const std::uint8_t> answer, const Context& context, std::size_t expected,
                   bool orMore = false);
  // "PROGRAM at 0x08004100"
  static std::string Describe(const Context& context);

  // The seed for PGM: GET_SEED mode 0, then mode 1 until the whole seed is there; empty when the ECU says
  // that PGM is not protected (LENGTH 0).
  std::vector<std::uint8_t> GetSeed();
  // UNLOCK packets until every byte of `key` (from `keys`, for texts) is sent; fails unless the last answer
  // says that PGM is unlocked.
  void SendKey(std::span<const std::uint8_t> key, const KeySource& keys);

  void SetMta(std::uint32_t address);
  void PutU32(std::uint8_t* at, std::uint32_t value) const;
  std::uint32_t GetU32(const std::uint8_t* at) const;

  // PROGRAM_START again when the programming sequence was ended (by a verify).
  void ReopenProgramming();
  // Notes a PROGRAM_CLEAR, PROGRAM or PROGRAM_MAX about to be sent: the sequence is open, and the session
  // has programmed something.
  void NoteProgramming();
  // PROGRAM n = 0, its answer checked; the sequence counts as ended either way.
  void EndProgramming();

  // An UPLOAD refused with ERR_CMD_UNKNOWN or ERR_PGM_ACTIVE, which a verify turns into its own verdict.
  struct Refusal {
    std::uint8_t error;
    std::uint32_t address;
  };
  // SET_MTA `address` (where `setMta`, or where the MTA is not known to be there), then UPLOADs until `data`
  // is full. Throws on every other failure.
  std::optional<Refusal> Upload(std::uint32_t address, std::span<std::uint8_t> data, bool setMta);

  // The answer to one BUILD_CHECKSUM, as far as a verify goes on from it.
  struct ChecksumAnswer {
    enum class Kind { Checksum, OutOfRange, Unknown, PgmActive };
    Kind kind = Kind::Checksum;
    std::uint8_t type = 0;
    std::uint32_t checksum = 0;
    std::optional<std::uint32_t> maxBlockSize;  // OutOfRange with the 8-byte answer
  };
  // SET_MTA `address`, then BUILD_CHECKSUM over `size` bytes; the MTA is unknown afterwards. Throws on every
  // answer that is not one of ChecksumAnswer's kinds.
  ChecksumAnswer BuildChecksum(std::uint32_t address, std::uint32_t size);
  // After ERR_OUT_OF_RANGE to BUILD_CHECKSUM over `block` bytes: lowers `limit` (and the session's
  // blockLimit_ where `refusal` names the largest block the slave takes) and returns true where a smaller
  // block of whole words is left to ask for; false where none is.
  bool SmallerChecksumBlock(const ChecksumAnswer& refusal, std::uint32_t block, std::uint32_t& limit);
  // Counts `block` bytes as checked by a checksum of `kind` (weakly where it is additive).
  static void CountChecksummed(const Checksum::Kind& kind, std::uint32_t block, VerifyReport& report);
  // Verifies one chunk of at most kMaxChecksumBlock bytes by checksum, reading back what the checksum
  // cannot cover.
  void VerifyChunk(std::uint32_t address, std::span<const std::uint8_t> data, VerifyReport& report);
  // Reads `data.size()` bytes at `address` back and compares them; `why` says why reading back is needed,
  // for the text of an ECU that cannot be read back. Returns normally when the ECU holds `data`.
  // `matchedBy`: the additive checksum that matched these bytes already; an ECU that cannot read them back
  // then fails the verify as checked by that checksum only, and the bytes count as weakly checked.
  void ReadBackAndCompare(std::uint32_t address, std::span<const std::uint8_t> data, VerifyReport& report,
                          const std::string& why, const Checksum::Kind* matchedBy = nullptr);
  // Fails the verify as BLT_VERIFY_IMPOSSIBLE: "the ECU cannot be verified: <why>", an error answer with the
  // code that the ECU refused with.
  [[noreturn]] void CannotVerify(VerifyReport& report, const std::string& why,
                                 std::uint8_t refusedWith) const;
  // "(no checksum while programming is active)", with why programming is still active in a session that
  // programmed nothing.
  std::string WhilePgmActive(const char* what) const;

  FrameLink& link_;
  std::string device_;
  XcpTimeouts timeouts_;
  const PacketTrace& trace_;
  Clock::time_point origin_;
  AwaitedAnswer& awaited_;
  bool bigEndian_ = false;
  std::uint8_t maxCto_ = 0;
  std::uint8_t maxCtoPgm_ = 0;
  bool programMax_ = true;
  std::optional<std::uint32_t> mta_;
  bool programmingStarted_ = false;  // PROGRAM_START answered, and no PROGRAM n = 0 since
  bool programmingOpen_ = false;     // a PROGRAM_CLEAR, PROGRAM or PROGRAM_MAX sent since PROGRAM_START
  bool programmedAnything_ = false;  // ... or ever in this session
  VerifyMode verifyMode_ = VerifyMode::Strong;  // of the verify running
  std::optional<SessionError> endFailure_;      // why the last end of programming failed, until PROGRAM_START
  StopResult stopResult_ = StopResult::Ok;
  // What the verify (XcpVerify.cpp) learned of the slave: whether its checksums are of use (and why not), its
  // word size once a checksum type told it, and the largest block it takes.
  bool checksumUsable_ = true;
  std::string readBackReason_;
  std::size_t wordSize_ = 0;
  std::uint32_t blockLimit_ = kMaxChecksumBlock;
  std::array<std::uint8_t, FrameLink::kMaxPacket> cmd_{};
};

}  // namespace OpenBlt::Session
