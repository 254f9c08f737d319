// What a simulated ECU is: its flash regions and bootloader area, the XCP settings it announces, which
// commands it offers, its BUILD_CHECKSUM, the seed and key of its programming, its pacing and the faults it
// injects.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Fault.h"
#include "XcpProtocol.h"

namespace Sim {

struct MemoryRegion {
  std::uint32_t start = 0;
  std::uint32_t size = 0;
};

// The checksum that BUILD_CHECKSUM computes, by its XCP TYPE code. Any other code may be configured: it is
// announced as it is and computed like UserDefined (a master takes it as a sum it cannot compute).
enum class ChecksumType : std::uint8_t {
  None = 0x00,  // BUILD_CHECKSUM is not offered: answered CMD_UNKNOWN
  Add11 = Common::Xcp::kChecksumAdd11,
  Add12 = Common::Xcp::kChecksumAdd12,
  Add14 = Common::Xcp::kChecksumAdd14,
  Add22 = Common::Xcp::kChecksumAdd22,
  Add24 = Common::Xcp::kChecksumAdd24,
  Add44 = Common::Xcp::kChecksumAdd44,
  Crc16 = Common::Xcp::kChecksumCrc16,
  Crc16Citt = Common::Xcp::kChecksumCrc16Citt,
  Crc32 = Common::Xcp::kChecksumCrc32,
  UserDefined = Common::Xcp::kChecksumUserDefined,
};

// The key algorithms that a protected slave checks UNLOCK against (SeedKeyLock.h).
enum class KeyAlgorithm {
  Example,  // the example key library's (examples/seedkey), as the README's "Seed and key" describes it
  Reject,   // no key is right: an ECU whose key library the master does not have
};

// Seed and key for the programming resource: GET_STATUS reports PGM protected, and PROGRAM_START is refused
// (ERR_ACCESS_LOCKED) until UNLOCK has brought the right key to this connection's seed; a wrong key is
// answered ERR_ACCESS_LOCKED and disconnects the slave. Every CONNECT draws a new seed and locks again.
struct Protection {
  KeyAlgorithm algorithm = KeyAlgorithm::Example;
  std::uint8_t seedLength = 4;  // 1 to 255 bytes (0 is taken as 1)
  // The seeds come from a generator seeded with this, the same on every run; nullopt: from a random one.
  std::optional<std::uint32_t> generatorSeed;
};

struct Config {
  std::vector<MemoryRegion> flash{{0x08000000u, 0x00100000u}};  // 1 MiB at 0x08000000
  std::uint32_t sectorSize = 0x1000;
  std::uint8_t initialFill = 0xFF;                // every flash byte before the first erase; 0xFF: all erased
  MemoryRegion bootloader{0x08000000u, 0x4000u};  // protected area; size 0 for none
  std::uint8_t maxCto = 255;
  // MAX_CTO_PGM that PROGRAM_START announces; nullopt: the same as maxCto. 0 is announced as 0, which tells
  // the master to use MAX_CTO, and the slave then works with maxCto too.
  std::optional<std::uint8_t> maxCtoPgm;
  bool bigEndian = false;
  bool programMax = true;                // false: PROGRAM_MAX is answered CMD_UNKNOWN
  bool programmingResource = true;       // RESOURCE bit PGM in the CONNECT answer
  std::optional<Protection> protection;  // nullopt: programming is not protected
  bool upload = true;                    // false: UPLOAD is answered CMD_UNKNOWN
  // BUILD_CHECKSUM: the type computed and announced (None: not offered), the largest block accepted (a larger
  // one is answered ERR_OUT_OF_RANGE with this size) and the ECU's time per byte summed.
  ChecksumType checksumType = ChecksumType::Crc32;
  std::uint32_t checksumMaxBlock = 0x10000;
  std::chrono::nanoseconds checksumTimePerByte{0};
  // true: UPLOAD and BUILD_CHECKSUM are answered ERR_PGM_ACTIVE in programming mode (from PROGRAM_START until
  // PROGRAM_RESET, CONNECT or DISCONNECT; PROGRAM with n = 0 does not end it). false: both are answered.
  bool refuseReadsWhileProgramming = false;
  // When set: at the end of a programming sequence in which bytes were programmed (PROGRAM with n = 0), the
  // bootloader writes a 32-bit mark of its own into flash at this address, in the slave's byte order, over
  // whatever is there (as a bootloader that holds that word back until the end): the CRC_32 of the bytes
  // programmed in the sequence, inverted when it equals the word already there. The address must be a
  // multiple of 4, its word in flash and outside the bootloader area (else the constructor throws
  // std::invalid_argument).
  std::optional<std::uint32_t> signatureAt;
  std::uint32_t baudRate = 0;  // 0: unpaced; else every byte in both directions costs 10 bit times
  // An ECU that is still being reset: for this long after Start() every frame is received (and recorded)
  // but not answered, CONNECT included.
  std::chrono::milliseconds bootDelay{0};
  // Every answer reaches the master this much later than the line alone would bring it, as a USB-serial
  // adapter holds short answers back until its latency timer runs out (16 ms by default for FTDI chips).
  std::chrono::microseconds answerLatency{0};
  // A partial frame is dropped once no byte of it has arrived for this long.
  std::chrono::milliseconds frameGap{200};
  std::chrono::microseconds eraseTimePerSector{0};
  std::chrono::nanoseconds programTimePerByte{0};
  std::vector<Fault> faults;
  // When set, the memory is written there at PROGRAM_RESET and DISCONNECT (see WriteMemoryFile).
  std::string memoryFile;
  // When set, an S-record file whose data the flash holds before the session, over initialFill, as the
  // firmware a bootloader finds from an earlier flash (MemoryPreload.h; its own area included). A file that
  // cannot be read, or data outside flash, makes the simulator's constructor throw.
  std::string memoryIn;
  // When set, every command received is written to this file as it comes, one line each with its name and
  // decoded fields (CommandLog.h). The constructor throws when it cannot be made.
  std::string commandLog;
};

}  // namespace Sim
