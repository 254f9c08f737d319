/*
 * Makes the inputs of the end-to-end tests and computes, independently of the flasher, what a
 * correct session must produce. Segments go through srec_cat into a firmware file; the same
 * segments go into ExpectedSession and CheckMemory, which derive the expected commands and flash
 * contents. The comparison helpers return an empty string on success and a readable difference
 * otherwise, so a test can expect "" and get the reason in its failure message.
 */
#include "E2eSupport.h"

#include <algorithm>
#include <cstdio>

#include "ChildProcess.h"
#include "Files.h"
#include "HexText.h"

namespace E2e {
namespace {

using Common::Hex32;

// Shows at most 12 bytes, to keep failure messages short: a packet of 255 bytes prints its first
// 12 and then " ... (255 bytes)".
std::string PacketText(const Packet& packet) {
  std::string text;
  const std::size_t shown = std::min<std::size_t>(packet.size(), 12);
  for (std::size_t i = 0; i < shown; ++i) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02X", packet[i]);
    text += (i == 0 ? "" : " ");
    text += digits;
  }
  if (packet.size() > shown) {
    text += " ... (" + std::to_string(packet.size()) + " bytes)";
  }
  return text;
}

void PutU32(Packet& packet, std::uint32_t value, bool bigEndian) {
  for (int i = 0; i < 4; ++i) {
    // Picks which byte goes out first. 0x08010000 becomes 08 01 00 00 in big-endian order and 00
    // 00 01 08 in little-endian order.
    const int shift = bigEndian ? 24 - 8 * i : 8 * i;
    packet.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

}  // namespace

std::vector<Segment> Segments(const std::vector<PatternSegment>& pieces) {
  std::vector<Segment> segments;
  for (const PatternSegment& piece : pieces) {
    segments.push_back(Segment{piece.address, Pattern(piece.length, piece.seed)});
  }
  return segments;
}

std::string MakeSrecFile(const TestSupport::TempDir& dir, const std::string& name,
                         const std::vector<Segment>& segments, const SrecOptions& options) {
  std::vector<std::string> arguments;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string part = dir.File(name + ".part" + std::to_string(i) + ".bin");
    TestSupport::WriteBytes(part, segments[i].data);
    // A raw binary file carries no address, so -offset, which applies to the input named just
    // before it, moves each part to its segment's address.
    arguments.insert(arguments.end(), {part, "-binary", "-offset", Hex32(segments[i].address)});
  }
  const std::string file = dir.File(name);
  arguments.insert(arguments.end(),
                   {"-o", file, "-Motorola", "-address-length=" + std::to_string(options.addressLength),
                    "-obs=" + std::to_string(options.blockSize)});
  if (options.crlf) {
    arguments.push_back("-line-termination=crlf");
  }
  if (options.startAddress) {
    arguments.insert(arguments.begin(), {"-execution-start-address=" + Hex32(*options.startAddress)});
  }
  const TestSupport::ChildResult result = TestSupport::RunChild(SREC_CAT, arguments);
  // A failure is recorded without stopping the test, so the path is returned even when srec_cat
  // did not make the file.
  EXPECT_EQ(result.exitCode, 0) << "srec_cat failed making " << file << ": " << result.err;
  return file;
}

LogCapture::LogCapture() {
  // The sink holds a pointer to this object. That is why copying is deleted and the destructor
  // must replace the sink before the entries go away.
  Core::Utils::AppLogger::SetSink([this](const Core::Utils::AppLogger::LogEntry& entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
  });
}

LogCapture::~LogCapture() {
  Core::Utils::AppLogger::SetSink({});
}

std::vector<std::string> LogCapture::Messages(Core::Utils::AppLogger::LogLevel level) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> messages;
  for (const auto& entry : entries_) {
    if (entry.level == level) {
      messages.emplace_back(entry.message.begin(), entry.message.end());  // the texts are ASCII
    }
  }
  return messages;
}

std::vector<std::string> LogCapture::All() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  for (const auto& entry : entries_) {
    lines.push_back(std::string(Core::Utils::AppLogger::LevelName(entry.level)) + " " +
                    std::string(entry.message.begin(), entry.message.end()));
  }
  return lines;
}

// Widens byte by byte, which is right only for ASCII text such as the port and file paths used
// here; UTF-8 sequences would not be decoded.
std::u16string Wide(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

std::vector<Packet> ExpectedSession(const std::vector<Segment>& segments, const SlaveTraits& traits) {
  // CONNECT with mode 0, GET_STATUS and PROGRAM_START open every session, whatever the segments
  // are.
  std::vector<Packet> packets{{0xFF, 0x00}, {0xFD}, {0xD2}};
  const auto setMta = [&](std::uint32_t address) {
    Packet packet{0xF6, 0x00, 0x00, 0x00};
    PutU32(packet, address, traits.bigEndian);
    packets.push_back(packet);
  };
  for (const Segment& segment : segments) {
    // Each erase block gets its own SET_MTA, even when it follows the previous one directly. A
    // segment of 0x10100 bytes gives blocks of 0x8000, 0x8000 and 0x100 bytes.
    for (std::size_t offset = 0; offset < segment.data.size(); offset += 0x8000) {
      const std::size_t block = std::min<std::size_t>(0x8000, segment.data.size() - offset);
      setMta(segment.address + static_cast<std::uint32_t>(offset));
      Packet clear{0xD1, 0x00, 0x00, 0x00};
      PutU32(clear, static_cast<std::uint32_t>(block), traits.bigEndian);
      packets.push_back(clear);
    }
  }
  // Starts unknown, so the first write always sets the address, whatever the erase phase set last.
  // From then on mta follows the slave's own advance across blocks and segments, and a segment
  // that begins where the last one ended needs no SET_MTA.
  bool mtaKnown = false;
  std::uint32_t mta = 0;
  bool programMax = true;
  const std::size_t full = traits.maxCtoPgm - 1u;
  for (const Segment& segment : segments) {
    for (std::size_t start = 0; start < segment.data.size(); start += 256) {
      const std::size_t end = std::min<std::size_t>(start + 256, segment.data.size());
      std::size_t offset = start;
      while (offset < end) {
        const std::uint32_t at = segment.address + static_cast<std::uint32_t>(offset);
        if (!mtaKnown || mta != at) {
          setMta(at);
          mta = at;
          mtaKnown = true;
        }
        const std::size_t remaining = end - offset;
        const std::uint8_t* data = segment.data.data() + offset;
        // PROGRAM_MAX has no length field, so it can only carry a full load. With maxCtoPgm at
        // 255, a block of 256 bytes becomes one PROGRAM_MAX of 254 bytes and one PROGRAM of 2.
        if (programMax && remaining >= full) {
          Packet packet{0xC9};
          packet.insert(packet.end(), data, data + full);
          packets.push_back(packet);
          if (!traits.programMax) {
            programMax = false;  // refused with CMD_UNKNOWN: the MTA is unknown, PROGRAM from now on
            mtaKnown = false;
            // The offset has not moved, so the next round sends a SET_MTA and then the same bytes
            // again with PROGRAM.
            continue;
          }
          offset += full;
          mta = at + static_cast<std::uint32_t>(full);
          continue;
        }
        // Two bytes of the packet go to the command code and the count. A slave without
        // PROGRAM_MAX needs maxCtoPgm of at least 3, or count would be 0 and the loop would not
        // advance.
        const std::size_t count = std::min<std::size_t>(remaining, traits.maxCtoPgm - 2u);
        Packet packet{0xD0, static_cast<std::uint8_t>(count)};
        packet.insert(packet.end(), data, data + count);
        packets.push_back(packet);
        offset += count;
        mta = at + static_cast<std::uint32_t>(count);
      }
    }
  }
  // A PROGRAM of zero bytes ends the programming sequence; PROGRAM_RESET follows as the last
  // command.
  packets.push_back({0xD0, 0x00});
  packets.push_back({0xCF});
  return packets;
}

std::vector<Packet> Packets(const std::vector<Sim::ReceivedCommand>& commands) {
  std::vector<Packet> packets;
  for (const Sim::ReceivedCommand& command : commands) {
    packets.push_back(command.packet);
  }
  return packets;
}

std::string FirstDifference(const std::vector<Packet>& actual, const std::vector<Packet>& expected) {
  const std::size_t common = std::min(actual.size(), expected.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (actual[i] != expected[i]) {
      return "command " + std::to_string(i) + " is " + PacketText(actual[i]) + ", expected " +
             PacketText(expected[i]);
    }
  }
  // The common part is equal here, so only the lengths can differ, and index common is the first
  // packet that one list has and the other lacks.
  if (actual.size() != expected.size()) {
    return std::to_string(actual.size()) + " commands, expected " + std::to_string(expected.size()) +
           (actual.size() > common ? "; the first extra one is " + PacketText(actual[common])
                                   : "; the first missing one is " + PacketText(expected[common]));
  }
  return "";
}

std::string CheckMemory(const Sim::EcuSimulator& simulator, const std::vector<Segment>& segments,
                        std::uint8_t fill) {
  const Sim::Config& config = simulator.GetConfig();
  const std::uint32_t sector = config.sectorSize;
  for (const Sim::MemoryRegion& region : config.flash) {
    Bytes expected(region.size, fill);
    for (const Segment& segment : segments) {
      // 64-bit, so that a segment ending at the top of the 32-bit address space does not wrap
      // round to 0.
      const std::uint64_t begin = segment.address;
      const std::uint64_t end = begin + segment.data.size();
      // Every sector that the segment touches is erased first.
      for (std::uint64_t at = begin / sector * sector; at < end; at += sector) {
        // Sectors are counted from address 0. With sectors of 0x1000 bytes, 16 bytes at 0x1800
        // erase 0x1000 to 0x1FFF; the part outside this region is ignored.
        for (std::uint64_t byte = at; byte < at + sector; ++byte) {
          if (byte >= region.start && byte < std::uint64_t{region.start} + region.size) {
            expected[byte - region.start] = 0xFF;
          }
        }
      }
    }
    // A second pass over the segments: when two share a sector, erasing for the later one must not
    // wipe the bytes already placed for the earlier one.
    for (const Segment& segment : segments) {
      for (std::size_t i = 0; i < segment.data.size(); ++i) {
        const std::uint64_t byte = std::uint64_t{segment.address} + i;
        if (byte >= region.start && byte < std::uint64_t{region.start} + region.size) {
          expected[byte - region.start] = segment.data[i];
        }
      }
    }
    const Bytes actual = simulator.ReadMemory(region.start, region.size);
    const auto [wrong, ignored] = std::mismatch(actual.begin(), actual.end(), expected.begin());
    if (wrong != actual.end()) {
      const std::size_t at = static_cast<std::size_t>(wrong - actual.begin());
      char text[96];
      std::snprintf(text, sizeof text, "flash at 0x%08X holds 0x%02X, expected 0x%02X",
                    static_cast<unsigned>(region.start + at), actual[at], expected[at]);
      return text;
    }
  }
  return "";
}

}  // namespace E2e
