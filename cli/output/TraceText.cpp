#include "TraceText.h"

#include <cstdio>
#include <string_view>

#include "HexText.h"
#include "XcpProtocol.h"

namespace Cli {
namespace {

namespace Xcp = Common::Xcp;
using Common::Hex;
using Common::Hex32;
using Common::Hex8;

std::string Bytes(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// The command's name, or "command 0x42" for a code that XCP's flash subset does not have.
std::string NameOf(std::uint8_t command) {
  const std::string_view name = Xcp::CommandName(command);
  return name.empty() ? "command " + Hex8(command) : std::string(name);
}

// The shortest command packet whose fields the line decodes.
std::size_t CommandFieldsLength(std::uint8_t command) {
  switch (command) {
    case Xcp::kConnect:
    case Xcp::kUpload:
    case Xcp::kProgram:
    case Xcp::kUnlock:
      return 2;
    case Xcp::kGetSeed:
      return 3;
    case Xcp::kSetMta:
    case Xcp::kProgramClear:
    case Xcp::kBuildChecksum:
      return 8;
    default:
      return 1;
  }
}

// The length of the positive answer to `command` (UPLOAD: 1 + its n; GET_SEED: at least its header), or
// nullopt where any length is taken (PROGRAM_RESET, a command the subset does not have).
std::optional<std::size_t> AnswerLength(std::uint8_t command, std::uint8_t uploadCount) {
  switch (command) {
    case Xcp::kConnect:
      return Xcp::kConnectAnswerLength;
    case Xcp::kGetStatus:
      return Xcp::kGetStatusAnswerLength;
    case Xcp::kProgramStart:
      return Xcp::kProgramStartAnswerLength;
    case Xcp::kBuildChecksum:
      return Xcp::kBuildChecksumAnswerLength;
    case Xcp::kUnlock:
      return Xcp::kUnlockAnswerLength;
    case Xcp::kUpload:
      return std::size_t{1} + uploadCount;
    case Xcp::kDisconnect:
    case Xcp::kSetMta:
    case Xcp::kProgramClear:
    case Xcp::kProgram:
    case Xcp::kProgramMax:
      return Xcp::kPlainAnswerLength;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string TraceHeader() {
  return "# nativeflash trace: microseconds since the session opened the port, -> to the ECU, <- from it";
}

std::uint32_t TraceDecoder::Get16(const std::uint8_t* at) const {
  return bigEndian_ ? (std::uint32_t{at[0]} << 8) | at[1] : (std::uint32_t{at[1]} << 8) | at[0];
}

std::uint32_t TraceDecoder::Get32(const std::uint8_t* at) const {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    value |= std::uint32_t{at[i]} << (bigEndian_ ? 24 - 8 * i : 8 * i);
  }
  return value;
}

std::string TraceDecoder::Line(bool sent, std::uint64_t microseconds, std::span<const std::uint8_t> packet) {
  char time[32];
  std::snprintf(time, sizeof time, "%10llu", static_cast<unsigned long long>(microseconds));
  if (!sent) {
    return std::string(time) + " <- " + Answer(packet);
  }
  if (!packet.empty()) {
    pending_ = packet[0];
    uploadCount_ = packet.size() >= 2 ? packet[1] : 0;
  }
  return std::string(time) + " -> " + Command(packet);
}

std::string TraceDecoder::Command(std::span<const std::uint8_t> packet) const {
  if (packet.empty()) {
    return "empty packet";
  }
  const std::uint8_t command = packet[0];
  if (Xcp::CommandName(command).empty()) {
    return NameOf(command) + " (" + Bytes(packet.size()) + ")";
  }
  std::string line = NameOf(command);
  if (packet.size() < CommandFieldsLength(command)) {
    return line + " (" + Bytes(packet.size()) + ", too short)";
  }
  switch (command) {
    case Xcp::kConnect:
      line += " mode=" + Hex8(packet[1]);
      break;
    case Xcp::kSetMta:
      line += " address=" + Hex32(Get32(&packet[4])) + " ext=" + Hex8(packet[3]);
      break;
    case Xcp::kUpload:
      line += " n=" + std::to_string(packet[1]);
      break;
    case Xcp::kBuildChecksum:
      line += " size=" + Hex32(Get32(&packet[4]));
      break;
    case Xcp::kProgramClear:
      line += " mode=" + Hex8(packet[1]) + " range=" + Hex32(Get32(&packet[4]));
      break;
    case Xcp::kProgram:
      line += " n=" + std::to_string(packet[1]);
      if (packet[1] == 0) {
        line += " (end of programming)";
      }
      break;
    case Xcp::kProgramMax:
      line += " n=" + std::to_string(packet.size() - 1);
      break;
    case Xcp::kGetSeed:
      line += " mode=" + std::to_string(packet[1]) + " resource=" + Hex8(packet[2]);
      break;
    case Xcp::kUnlock:
      line += " length=" + std::to_string(packet[1]) + " key bytes=" + std::to_string(packet.size() - 2);
      break;
    default:
      break;
  }
  return line;
}

std::string TraceDecoder::Answer(std::span<const std::uint8_t> packet) {
  if (!pending_) {
    return "answer of " + Bytes(packet.size()) + " with no command sent";
  }
  const std::uint8_t command = *pending_;
  std::string line = NameOf(command);
  if (packet.empty()) {
    return line + " empty answer";
  }
  if (packet[0] == Xcp::kErrorAnswer) {
    if (packet.size() < Xcp::kErrorAnswerLength) {
      return line + " error (" + Bytes(packet.size()) + ", too short)";
    }
    const std::string_view name = Xcp::ErrorName(packet[1]);
    line += " error=" + Hex8(packet[1]) + (name.empty() ? "" : " " + std::string(name));
    if (command == Xcp::kBuildChecksum && packet[1] == Xcp::kErrOutOfRange &&
        packet.size() == Xcp::kOutOfRangeWithSizeLength) {
      line += " maxBlockSize=" + Hex32(Get32(&packet[4]));
    } else if (packet.size() > Xcp::kErrorAnswerLength) {
      line += " (" + Bytes(packet.size()) + ")";
    }
    return line;
  }
  if (packet[0] != Xcp::kPositiveAnswer) {
    return line + " answer starting with " + Hex8(packet[0]) + " (" + Bytes(packet.size()) + ")";
  }
  line += " ok";
  const std::optional<std::size_t> expected = AnswerLength(command, uploadCount_);
  const bool fits = !expected || packet.size() >= *expected;
  if (fits) {
    switch (command) {
      case Xcp::kConnect:
        bigEndian_ = (packet[2] & Xcp::kCommModeBigEndian) != 0;
        line += " resource=" + Hex8(packet[1]) + " commMode=" + Hex8(packet[2]) +
                " maxCto=" + std::to_string(packet[3]) + " maxDto=" + std::to_string(Get16(&packet[4])) +
                " protocol=" + Hex8(packet[6]) + " transport=" + Hex8(packet[7]);
        break;
      case Xcp::kGetStatus:
        line += " session=" + Hex8(packet[1]) + " protection=" + Hex8(packet[2]) +
                " configId=" + Hex(Get16(&packet[4]), 4);
        break;
      case Xcp::kProgramStart:
        line += " commModePgm=" + Hex8(packet[2]) + " maxCtoPgm=" + std::to_string(packet[3]) +
                " maxBsPgm=" + std::to_string(packet[4]) + " minStPgm=" + std::to_string(packet[5]) +
                " queueSizePgm=" + std::to_string(packet[6]);
        break;
      case Xcp::kBuildChecksum: {
        const std::string_view type = [&] {
          const Xcp::NamedCode* entry = Xcp::Find(Xcp::kChecksumTypes, packet[1]);
          return entry != nullptr ? entry->name : std::string_view();
        }();
        line += " type=" + Hex8(packet[1]) + (type.empty() ? "" : " " + std::string(type)) +
                " checksum=" + Hex32(Get32(&packet[4]));
        break;
      }
      case Xcp::kUpload:
        line += " bytes=" + std::to_string(packet.size() - 1);
        break;
      case Xcp::kGetSeed:
        if (packet.size() >= Xcp::kSeedKeyHeaderLength) {
          line += " length=" + std::to_string(packet[1]) + " seed bytes=" + std::to_string(packet.size() - 2);
        }
        break;
      case Xcp::kUnlock:
        line += " protection=" + Hex8(packet[1]);
        break;
      default:
        break;
    }
  }
  if (expected && packet.size() != *expected) {
    line += " (" + Bytes(packet.size()) + ", " + std::to_string(*expected) + " expected)";
  }
  return line;
}

}  // namespace Cli
