// NativeFlasher with the real firmware module and the session double: the bytes programmed are exactly the
// file's, every byte once, at its address; a refused file programs nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "AppLogger.h"
#include "FirmwareTestSupport.h"
#include "NativeFlasher.h"
#include "OpenBltDouble.h"
#include "TempDir.h"
#include "TestData.h"

namespace {

using Core::Utils::AppLogger;
using TestSupport::SRecord;

// Turns each char into one UTF-16 unit without decoding, which is right only for ASCII text.
std::u16string Wide(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

class FlashWithSessionDouble : public testing::Test {
 protected:
  void SetUp() override {
    // The sink captures `this`, so TearDown has to remove it before the fixture is destroyed. Only
    // errors are kept, and the tests compare the complete list.
    AppLogger::SetSink([this](const AppLogger::LogEntry& entry) {
      if (entry.level == AppLogger::LogLevel::Error) {
        errors_.emplace_back(entry.message.begin(), entry.message.end());
      }
    });
    Double::Reset();
    ASSERT_TRUE(flasher_.InitializeBootloader(std::u16string_view(u"/dev/ttyFAKE0"), {}, {}));
  }
  void TearDown() override {
    // Closed while the sink is still set, so an error logged by closing still has a live fixture
    // to go to.
    flasher_.CloseBootloader();
    AppLogger::SetSink({});
  }

  bool Flash(const std::string& path) {
    const std::u16string wide = Wide(path);
    return flasher_.FlashFirmware(std::u16string_view(wide), [](std::int32_t) {}, {});
  }

  TestSupport::TempDir dir_;
  Native::NativeFlasher flasher_;
  std::vector<std::string> errors_;
};

TEST_F(FlashWithSessionDouble, ProgramsExactlyTheFilesBytes) {
  // Records of varying size over three areas, shuffled, with later records overwriting parts of earlier ones.
  std::mt19937 random(42);
  // One data record of the file to be written.
  struct Piece {
    std::uint32_t address;
    std::vector<std::uint8_t> data;
  };
  std::vector<Piece> pieces;
  const auto addArea = [&](std::uint32_t start, std::uint32_t length) {
    for (std::uint32_t at = start; at < start + length;) {
      // Sizes run from 1 to 60, and the minimum cuts the last piece off at the end of the area.
      // With its 4 address bytes and the checksum, a piece of 60 makes a record count of 65, well
      // within the one-byte limit of 255.
      const std::uint32_t size = std::min<std::uint32_t>(1 + random() % 60, start + length - at);
      pieces.push_back({at, TestSupport::Pattern(size, random())});
      at += size;
    }
  };
  addArea(0x08000000, 40000);
  addArea(0x08020001, 3001);
  // Starts one byte below 0x08040000 and ends at 0x08040100, so the area crosses that boundary.
  addArea(0x0803FFFF, 257);
  std::shuffle(pieces.begin(), pieces.end(), random);
  // Appended after the shuffle, so these records come last in the file and win. Each reuses the
  // address and size of an existing piece and so adds no address to the areas. The new piece is
  // complete before push_back can reallocate, so `base` is not read once it dangles.
  for (int i = 0; i < 50; ++i) {  // overwrites inside the areas
    const Piece& base = pieces[random() % pieces.size()];
    pieces.push_back({base.address, TestSupport::Pattern(base.data.size(), random())});
  }

  std::string content = SRecord('0', 0, {'e', '2', 'e'}) + "\r\n";
  std::map<std::uint32_t, std::uint8_t> expected;  // the image the file describes, later records winning
  for (const Piece& piece : pieces) {
    content += SRecord('3', piece.address, piece.data) + "\r\n";
    for (std::size_t i = 0; i < piece.data.size(); ++i) {
      expected[piece.address + static_cast<std::uint32_t>(i)] = piece.data[i];
    }
  }
  content += SRecord('7', 0x08000000, {}) + "\r\n";
  ASSERT_TRUE(Flash(dir_.Write("image.s37", content)));
  EXPECT_TRUE(errors_.empty());

  std::map<std::uint32_t, std::uint8_t> programmed;
  std::size_t duplicates = 0;
  for (const Double::Call& call : Double::CallsOf("BltSessionWriteData")) {
    ASSERT_EQ(call.args.size(), 2u);
    ASSERT_EQ(call.data.size(), call.args[1]);
    for (std::size_t i = 0; i < call.data.size(); ++i) {
      // Has to come before the assignment below, or each byte would count itself as a duplicate.
      duplicates += programmed.count(static_cast<std::uint32_t>(call.args[0] + i));
      programmed[static_cast<std::uint32_t>(call.args[0] + i)] = call.data[i];
    }
  }
  EXPECT_EQ(duplicates, 0u);
  // Compared inside EXPECT_TRUE so that a failure prints two sizes and not the maps, which hold
  // 43258 entries (40000 + 3001 + 257).
  EXPECT_TRUE(programmed == expected)
      << programmed.size() << " bytes programmed, " << expected.size() << " in the file";

  // Erased: the three areas, nothing else.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> erased;
  for (const Double::Call& call : Double::CallsOf("BltSessionClearMemory")) {
    // Joins a call to the previous range when it starts exactly where that one ends. Erased as
    // 32768 and then 7232 bytes, the first area becomes one range of 40000. Ranges exclude their
    // end, and a call that overlaps or comes out of order stays separate and fails the comparison.
    if (!erased.empty() && erased.back().second == call.args[0]) {
      erased.back().second += call.args[1];
    } else {
      erased.emplace_back(call.args[0], call.args[0] + call.args[1]);
    }
  }
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> areas = {
      {0x08000000, 0x08000000 + 40000}, {0x08020001, 0x08020001 + 3001}, {0x0803FFFF, 0x0803FFFF + 257}};
  EXPECT_EQ(erased, areas);
}

TEST_F(FlashWithSessionDouble, MalformedFileProgramsNothing) {
  // The second record has a wrong checksum: 05 + 10 + 00 + 01 + 02 is 0x18, whose complement is
  // E7, not E8. The first record is valid, so the test also shows that nothing read before the
  // error gets programmed.
  const std::string content = SRecord('1', 0x1000, {1, 2, 3}) + "\nS10510000102E8\n";
  EXPECT_FALSE(Flash(dir_.Write("bad.s19", content)));
  EXPECT_EQ(errors_,
            std::vector<std::string>{"BltFirmwareLoadFromFile() failed. File may be missing or corrupt."});
  EXPECT_TRUE(Double::CallsOf("BltSessionClearMemory").empty());
  EXPECT_TRUE(Double::CallsOf("BltSessionWriteData").empty());
}

TEST_F(FlashWithSessionDouble, FileWithoutDataProgramsNothing) {
  // Header, record count and end record are well formed but carry no data, so the error differs
  // from that of a malformed file.
  const std::string content =
      SRecord('0', 0, {'h'}) + "\n" + SRecord('5', 0, {}) + "\n" + SRecord('9', 0, {}) + "\n";
  EXPECT_FALSE(Flash(dir_.Write("empty.s19", content)));
  EXPECT_EQ(errors_, std::vector<std::string>{"Firmware file is empty or contains zero valid segments."});
  EXPECT_TRUE(Double::CallsOf("BltSessionClearMemory").empty());
}

}  // namespace
