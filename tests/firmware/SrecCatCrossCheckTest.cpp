// Images that srec_cat writes from random data load into exactly the bytes that srec_cat's own binary output
// holds for each range: S19, S28 and S37 forms, gaps, unaligned starts, several segments, over 1 MiB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Files.h"
#include "FirmwareTestSupport.h"
#include "HexText.h"
#include "TempDir.h"
#include "TestData.h"
#include "openblt_ext.h"

namespace {

using FirmwareTest::LoadedSegment;
using Bytes = std::vector<std::uint8_t>;

// Uses srec_cat as an independent reference for the loader. For each case, generated pieces are
// written as binary files, joined by srec_cat into one S-record file and loaded through the C
// interface. srec_cat then turns every contiguous range of that file back into binary, and those
// bytes must equal the loaded segment. Expected ranges are worked out from the pieces, so the
// number and the bounds of the segments are checked as well.
struct Piece {
  std::uint32_t address;
  std::uint32_t length;
};

struct CrossCase {
  const char* name;
  int addressLength;  // 2: S19, 3: S28, 4: S37
  int blockSize;      // data bytes per record
  // Listed by ascending address and without overlap: the test joins a piece only to the range just
  // before it and compares ranges with segments by index.
  std::vector<Piece> pieces;
  // Given to the loader only; the S-record file keeps the addresses of the pieces.
  std::uint32_t loadOffset;
};

// Some pieces touch on purpose: 300 bytes from 0 end at 0x012C, where the next piece starts, and
// 1048583 bytes end at 0x00100007. Others end exactly at the top of what their form can address,
// such as 0xFFFF0000 + 0x10000. With 250 data bytes, 4 address bytes and the checksum, an S37
// record reaches the largest byte count, 255.
std::vector<CrossCase> CrossCases() {
  return {
      {"S19Small", 2, 16, {{0x0003, 700}, {0x0400, 5000}, {0x8001, 20000}}, 0},
      {"S19WithOffset", 2, 32, {{0x0000, 300}, {0x012C, 77}, {0xF000, 0x1000}}, 0x08000000},
      {"S28Large", 3, 32, {{0x000001, 300000}, {0x050003, 1258291}, {0xFF8000, 0x8000}}, 0},
      {"S37Large", 4, 64, {{0x08000001, 1572864}, {0x08200000, 1000}, {0xFFFF0000, 0x10000}}, 0},
      {"S37LongRecords", 4, 250, {{0x00000000, 1048583}, {0x00100007, 3}, {0x20000000, 255}}, 0},
  };
}

void PrintTo(const CrossCase& c, std::ostream* out) {
  *out << c.name;
}

// Runs srec_cat with `arguments`; true when it succeeds.
bool RunSrecCat(const std::vector<std::string>& arguments) {
  const TestSupport::ChildResult result = TestSupport::RunChild(SREC_CAT, arguments);
  // The exit code counts only if the child exited.
  return result.exited && result.exitCode == 0;
}

// Joins the arguments without quoting; the result is only shown in failure messages and never run.
std::string CommandLine(const std::vector<std::string>& arguments) {
  std::string line = SREC_CAT;
  for (const std::string& argument : arguments) {
    line += " " + argument;
  }
  return line;
}

using Common::Hex;

class SrecCatCrossCheck : public testing::TestWithParam<CrossCase> {
 protected:
  void SetUp() override {
    if (std::string(SREC_CAT).empty()) {
      // Skipping in SetUp keeps the test body from running, so a machine without the tool reports
      // a skip and not a failure.
      GTEST_SKIP() << "srec_cat not found (Debian package srecord)";
    }
  }

  TestSupport::TempDir dir_;
};

TEST_P(SrecCatCrossCheck, LoadsWhatSrecCatWrote) {
  const CrossCase& c = GetParam();

  // srec_cat joins the pieces into one S-record file.
  std::vector<std::string> write;
  std::vector<Piece> ranges;  // the pieces, touching ones joined
  for (std::size_t i = 0; i < c.pieces.size(); ++i) {
    const Piece& piece = c.pieces[i];
    // The seed differs per piece, so data that ended up in the wrong piece would show.
    const Bytes data = TestSupport::Pattern(piece.length, static_cast<std::uint32_t>(100 + i));
    const std::string binary = dir_.File("piece" + std::to_string(i) + ".bin");
    TestSupport::WriteBytes(binary, data);
    // The offset belongs to the input file named just before it and moves its data, which starts
    // at 0, to the piece's address.
    write.insert(write.end(), {binary, "-binary", "-offset", Hex(piece.address)});
    // The sum is taken in 64 bits: in 32 bits a range ending at 2^32 would wrap to 0.
    if (!ranges.empty() && std::uint64_t{ranges.back().address} + ranges.back().length == piece.address) {
      ranges.back().length += piece.length;
    } else {
      ranges.push_back(piece);
    }
  }
  const std::string srec = dir_.File("image.srec");
  write.insert(write.end(), {"-o", srec, "-motorola", "-address-length=" + std::to_string(c.addressLength),
                             "-obs=" + std::to_string(c.blockSize)});
  ASSERT_TRUE(RunSrecCat(write)) << CommandLine(write);

  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
  ASSERT_EQ(BltFirmwareLoadFromFile(srec.c_str(), c.loadOffset), BLT_RESULT_OK) << BltFirmwareGetLastError();
  // Held in vectors of their own, which is why the module can be terminated before the comparison.
  const std::vector<LoadedSegment> loaded = FirmwareTest::LoadedSegments();
  BltFirmwareTerminate();

  // Checked first, as the loop uses the index of a range for the loaded segments too.
  ASSERT_EQ(loaded.size(), ranges.size());
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const Piece& range = ranges[i];
    SCOPED_TRACE("range at " + Hex(range.address));
    // srec_cat's binary output of the range, shifted to start at 0 first (it cannot crop up to 2^32).
    const std::string binary = dir_.File("range" + std::to_string(i) + ".bin");
    // The negative offset moves the range down to address 0, so the output file has no leading gap
    // and its size is the range's length.
    std::vector<std::string> read{srec, "-motorola", "-offset", "-" + Hex(range.address)};
    read.insert(read.end(), {"-crop", "0", Hex(range.length), "-o", binary, "-binary"});
    ASSERT_TRUE(RunSrecCat(read)) << CommandLine(read);
    const Bytes expected = TestSupport::ReadBytes(binary);
    ASSERT_EQ(expected.size(), range.length);

    // For example, the range at 0xF000 loaded with offset 0x08000000 must start at 0x0800F000.
    EXPECT_EQ(loaded[i].address, range.address + c.loadOffset);
    ASSERT_EQ(loaded[i].data.size(), expected.size());
    // Comparing inside EXPECT_TRUE keeps a mismatch in a range of over a million bytes from
    // printing the data.
    EXPECT_TRUE(loaded[i].data == expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SrecCatCrossCheck, testing::ValuesIn(CrossCases()),
                         [](const testing::TestParamInfo<CrossCase>& param) { return param.param.name; });

}  // namespace
