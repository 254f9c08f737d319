/*
 * Turns each received packet into one line of text and appends it to a log file. The text is built
 * by a function that touches no file, so it can be used without a log; the class adds the newline,
 * the stream and the byte order fixed at construction. Malformed packets still yield a line
 * instead of an error.
 */
#include "CommandLog.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "ByteOrder.h"
#include "HexText.h"
#include "XcpProtocol.h"
#include "XcpSlave.h"

namespace Sim {

namespace Xcp = Common::Xcp;

using Common::Hex32;
using Common::Hex8;

std::string DescribeCommand(std::span<const std::uint8_t> packet, bool bigEndian) {
  if (packet.empty()) {
    return "empty packet";
  }
  const std::uint8_t command = packet[0];
  const std::string_view name = Xcp::CommandName(command);
  if (name.empty()) {
    return "command " + Hex8(command) + " (" + std::to_string(packet.size()) +
           (packet.size() == 1 ? " byte)" : " bytes)");
  }
  std::string line(name);
  // The cases below index the packet with no checks of their own, so this test must come first. A
  // command with no stated minimum counts as 1, which the empty test above already ensures.
  if (packet.size() < MinimumCommandLength(command).value_or(1)) {
    return line + " (" + std::to_string(packet.size()) + (packet.size() == 1 ? " byte" : " bytes") +
           ", too short)";
  }
  switch (command) {
    case Xcp::kConnect:
      line += " mode=" + Hex8(packet[1]);
      break;
    case Xcp::kSetMta:
      // Bytes 4 to 7 hold the address: 00 40 00 08 in little-endian order gives 0x08004000.
      line += " address=" + Hex32(Get32(&packet[4], bigEndian)) + " ext=" + Hex8(packet[3]);
      break;
    case Xcp::kUpload:
      line += " n=" + std::to_string(packet[1]);
      break;
    case Xcp::kBuildChecksum:
      line += " size=" + Hex32(Get32(&packet[4], bigEndian));
      break;
    case Xcp::kProgramClear:
      line += " mode=" + Hex8(packet[1]) + " range=" + Hex32(Get32(&packet[4], bigEndian));
      break;
    case Xcp::kProgram:
      line += " n=" + std::to_string(packet[1]);
      if (packet[1] == 0) {
        line += " (end of programming)";
      }
      break;
    case Xcp::kProgramMax:
      // This command carries no count, so everything after the command byte is data: 8 bytes give
      // n=7.
      line += " n=" + std::to_string(packet.size() - 1);
      break;
    case Xcp::kGetSeed:
      line += " mode=" + std::to_string(packet[1]) + " resource=" + Hex8(packet[2]);
      break;
    case Xcp::kUnlock:
      // The key's bytes are a secret of the ECU's: their count alone.
      line += " length=" + std::to_string(packet[1]) + " key bytes=" + std::to_string(packet.size() - 2);
      break;
    // Other known commands are logged by name alone.
    default:
      break;
  }
  return line;
}

CommandLog::CommandLog(const std::string& path, bool bigEndian)
    : path_(path), bigEndian_(bigEndian), file_(std::fopen(path.c_str(), "w")) {
  if (!file_) {
    throw std::invalid_argument("cannot write the command log '" + path + "': " + std::strerror(errno));
  }
}

bool CommandLog::Write(std::span<const std::uint8_t> packet) {
  const std::string line = DescribeCommand(packet, bigEndian_) + "\n";
  // Flushing per line makes a write error show at the packet that met it, and keeps earlier lines
  // if the process dies.
  return std::fwrite(line.data(), 1, line.size(), file_.get()) == line.size() &&
         std::fflush(file_.get()) == 0;
}

}  // namespace Sim
