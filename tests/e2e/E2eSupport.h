// Support for the end-to-end tests: firmware files made by srec_cat, the component's log captured, the
// simulator's memory and command log compared with what the file and the wire protocol make of them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "AppLogger.h"
#include "EcuSimulator.h"
#include "TempDir.h"
#include "TestData.h"

namespace E2e {

using Bytes = std::vector<std::uint8_t>;

struct Segment {
  std::uint32_t address;
  Bytes data;
};

using TestSupport::Pattern;

// A segment as a table names it: TestSupport::Pattern(length, seed) at `address`. The bytes are made by
// Segments(), inside the test that needs them.
struct PatternSegment {
  std::uint32_t address;
  std::size_t length;
  std::uint32_t seed;
};
std::vector<Segment> Segments(const std::vector<PatternSegment>& pieces);

// How srec_cat is to write the file.
struct SrecOptions {
  int addressLength = 4;  // 2: S1, 3: S2, 4: S3 records
  int blockSize = 32;     // data bytes per record
  bool crlf = false;
  std::optional<std::uint32_t> startAddress;  // an S7/S8/S9 record
};

// Writes each segment as a binary file and has srec_cat join them into S-record file `name` in `dir`.
// Fails the test when srec_cat does not succeed.
std::string MakeSrecFile(const TestSupport::TempDir& dir, const std::string& name,
                         const std::vector<Segment>& segments, const SrecOptions& options = {});

// Collects the log entries of the component while it lives; restores the default sink afterwards.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Messages(Core::Utils::AppLogger::LogLevel level) const;
  std::vector<std::string> All() const;  // "LEVEL message"

 private:
  mutable std::mutex mutex_;
  std::vector<Core::Utils::AppLogger::LogEntry> entries_;
};

std::u16string Wide(const std::string& text);

// The wire protocol's view of the slave, for the commands a whole flashing session is expected to send.
struct SlaveTraits {
  bool bigEndian = false;
  std::uint8_t maxCtoPgm = 255;
  bool programMax = true;
};

using Packet = std::vector<std::uint8_t>;

// Every command of InitializeBootloader, FlashFirmware(`segments`) and CloseBootloader: the start sequence,
// the erase phase in blocks of 32768 bytes, the programming phase in blocks of 256 bytes with the redundant
// SET_MTA left out, and the stop.
std::vector<Packet> ExpectedSession(const std::vector<Segment>& segments, const SlaveTraits& traits);

std::vector<Packet> Packets(const std::vector<Sim::ReceivedCommand>& commands);

// "" when equal, else where and how the two command lists first differ.
std::string FirstDifference(const std::vector<Packet>& actual, const std::vector<Packet>& expected);

// Compares the simulator's flash with the file: each segment holds its bytes, the rest of every sector that a
// segment touches is erased, and all other flash still holds `fill`. "" when so, else the first wrong byte.
std::string CheckMemory(const Sim::EcuSimulator& simulator, const std::vector<Segment>& segments,
                        std::uint8_t fill);

}  // namespace E2e
