// The lines of nativeflash --trace: every XCP packet of the session, one line each, with its direction, the
// microseconds since the session opened the port, the command's name (an answer is named by the command it
// answers) and its decoded fields: addresses, lengths, checksum type and value, error codes. Commands read as
// the simulator's command log writes them ("SET_MTA address=0x08004000 ext=0x00"), so that the two can be
// laid side by side; answers add "ok" or "error=0x31 ERR_GENERIC" and their own fields. Data, seeds and keys
// are counted, not shown: a key is a secret of the ECU maker's.
//
//       2210 -> SET_MTA address=0x08004000 ext=0x00
//       2480 <- SET_MTA ok
//       2530 -> BUILD_CHECKSUM size=0x00010000
//       9120 <- BUILD_CHECKSUM ok type=0x09 CRC_32 checksum=0x5A3C0F11
//
// The decoder follows the session: it keeps the command that an answer belongs to and the byte order that the
// ECU announced in its CONNECT answer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace Cli {

// The first line of a trace file, which says how to read the others.
std::string TraceHeader();

class TraceDecoder {
 public:
  // The line of one packet (without its LEN byte), without a newline. `sent`: from nativeflash to the ECU.
  std::string Line(bool sent, std::uint64_t microseconds, std::span<const std::uint8_t> packet);

 private:
  std::string Command(std::span<const std::uint8_t> packet) const;
  std::string Answer(std::span<const std::uint8_t> packet);
  std::uint32_t Get16(const std::uint8_t* at) const;
  std::uint32_t Get32(const std::uint8_t* at) const;

  std::optional<std::uint8_t> pending_;  // the command the next answer belongs to
  std::uint8_t uploadCount_ = 0;         // ... its n, where it is an UPLOAD
  bool bigEndian_ = false;               // as the CONNECT answer said; little-endian until then
};

}  // namespace Cli
