// Well-formed files load into the segments their data records describe: sorted, touching data joined, gaps
// splitting, the later of overlapping records winning (and the lowest address where their data differ told
// by BltFirmwareGetOverlap), the address offset added.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "FirmwareTestSupport.h"
#include "LineReader.h"
#include "SRecordLoader.h"
#include "TempDir.h"
#include "TestData.h"
#include "openblt_ext.h"

namespace {

using FirmwareTest::LoadedSegment;
using TestSupport::Pattern;
using TestSupport::SRecord;
using Bytes = std::vector<std::uint8_t>;

struct ValidCase {
  const char* name;
  std::string content;
  std::uint32_t offset;
  std::vector<LoadedSegment> segments;
  std::optional<std::uint32_t> overlap = std::nullopt;  // the lowest address where overlapping records differ
};

// The ending follows every record, the last one included; a row that needs a file without a final
// newline appends its last record itself.
std::string Lines(const std::vector<std::string>& records, const std::string& ending = "\n") {
  std::string text;
  for (const std::string& record : records) {
    text += record + ending;
  }
  return text;
}

// The first argument is taken by value, so the shared patterns stay as they are and calls can be
// nested.
Bytes Join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void PrintTo(const ValidCase& c, std::ostream* out) {
  *out << c.name;
}

// Hex digits in lower case; the 'S' stays.
std::string Lower(std::string text) {
  // Starts at the second character, so only the first 'S' of the text is spared; that is enough
  // for a single record. The lambda takes unsigned char because std::tolower is undefined for
  // negative values.
  std::transform(text.begin() + 1, text.end(), text.begin() + 1,
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::vector<ValidCase> ValidCases() {
  const Bytes a = Pattern(16, 1);
  const Bytes b = Pattern(16, 2);
  const Bytes c = Pattern(16, 3);
  const std::string header = SRecord('0', 0, {'h', 'd', 'r'});

  return {
      {"S19WithHeaderCountAndStart",
       Lines({header, SRecord('1', 0x1000, a), SRecord('1', 0x1010, b), SRecord('5', 2, {}),
              SRecord('9', 0x1000, {})}),
       0,
       {{0x1000, Join(a, b)}}},
      {"S28", Lines({header, SRecord('2', 0x123456, a), SRecord('8', 0x123456, {})}), 0, {{0x123456, a}}},
      {"S37UpToTheTop", Lines({SRecord('3', 0xFFFFFFF0, a), SRecord('7', 0, {})}), 0, {{0xFFFFFFF0, a}}},
      {"MixedAddressSizes",
       Lines({SRecord('1', 0x1000, a), SRecord('2', 0x001010, b), SRecord('3', 0x1020, c)}),
       0,
       {{0x1000, Join(Join(a, b), c)}}},
      {"LowerCaseHex", Lower(Lines({SRecord('3', 0xABCDEF00, a)})), 0, {{0xABCDEF00, a}}},
      {"CrLfLineEndings",
       Lines({header, SRecord('1', 0x1000, a), SRecord('1', 0x1010, b)}, "\r\n"),
       0,
       {{0x1000, Join(a, b)}}},
      {"NoFinalNewline",
       Lines({SRecord('1', 0x1000, a)}) + SRecord('1', 0x1010, b),
       0,
       {{0x1000, Join(a, b)}}},
      {"BlankLinesAndTrailingBlanks",
       "\n" + SRecord('1', 0x1000, a) + "  \r\n\n\t\n" + SRecord('1', 0x1010, b) + " \t\n\n",
       0,
       {{0x1000, Join(a, b)}}},
      {"GapStartsNewSegment",
       Lines({SRecord('1', 0x1000, a), SRecord('1', 0x1011, b)}),
       0,
       {{0x1000, a}, {0x1011, b}}},
      {"UnsortedRecordsAreSorted",
       Lines({SRecord('1', 0x3000, c), SRecord('1', 0x1000, a), SRecord('1', 0x1010, b)}),
       0,
       {{0x1000, Join(a, b)}, {0x3000, c}}},
      {"TouchingOutOfOrder",
       Lines({SRecord('1', 0x1010, b), SRecord('1', 0x1000, a)}),
       0,
       {{0x1000, Join(a, b)}}},
      {"OverlapLaterWins",
       Lines({SRecord('1', 0x1000, {1, 2, 3, 4}), SRecord('1', 0x1002, {9, 9})}),
       0,
       {{0x1000, {1, 2, 9, 9}}},
       0x1002},
      {"OverlapLaterWinsWhenLower",
       Lines({SRecord('1', 0x1002, {9, 9}), SRecord('1', 0x1000, {1, 2, 3, 4})}),
       0,
       {{0x1000, {1, 2, 3, 4}}},
       0x1002},
      {"OverlapExtends",
       Lines({SRecord('1', 0x1000, {1, 2, 3, 4}), SRecord('1', 0x1003, {7, 8})}),
       0,
       {{0x1000, {1, 2, 3, 7, 8}}},
       0x1003},
      {"SameAddressThreeTimes",
       Lines({SRecord('1', 0x1000, {1, 1}), SRecord('1', 0x1000, {2, 2}), SRecord('1', 0x1000, {3, 3})}),
       0,
       {{0x1000, {3, 3}}},
       0x1000},
      {"OverlapAcrossSegments",
       Lines(
           {SRecord('1', 0x1000, {1, 2}), SRecord('1', 0x1004, {5, 6}), SRecord('1', 0x1001, {7, 7, 7, 7})}),
       0,
       {{0x1000, {1, 7, 7, 7, 7, 6}}},
       0x1001},
      {"OverlapWithTheSameDataDiffersNowhere",
       Lines({SRecord('1', 0x1000, {1, 2, 3, 4}), SRecord('1', 0x1002, {3, 4, 5})}),
       0,
       {{0x1000, {1, 2, 3, 4, 5}}}},
      {"OverlapNamesTheLowestDifferenceWhicheverRecordMakesIt",
       Lines({SRecord('1', 0x1000, {1, 2, 3, 4, 5, 6}), SRecord('1', 0x1004, {5, 9}),
              SRecord('1', 0x1000, {1, 7})}),
       0,
       {{0x1000, {1, 7, 3, 4, 5, 9}}},
       0x1001},
      {"OverlapInALaterSegment",
       Lines({SRecord('1', 0x3000, {1, 2}), SRecord('1', 0x1000, {1, 2}), SRecord('1', 0x1000, {1, 2}),
              SRecord('1', 0x3001, {8})}),
       0,
       {{0x1000, {1, 2}}, {0x3000, {1, 8}}},
       0x3001},
      {"ZeroLengthDataRecord",
       Lines({SRecord('1', 0x5000, {}), SRecord('1', 0x1000, a), SRecord('5', 2, {})}),
       0,
       {{0x1000, a}}},
      {"OnlyHeaderCountAndStart", Lines({header, SRecord('5', 0, {}), SRecord('9', 0, {})}), 0, {}},
      {"CountRecordsAlongTheWay",
       Lines({SRecord('1', 0x1000, a), SRecord('5', 1, {}), SRecord('1', 0x1010, b), SRecord('6', 2, {})}),
       0,
       {{0x1000, Join(a, b)}}},
      {"RecordsAfterTermination",
       Lines({SRecord('1', 0x1000, a), SRecord('9', 0, {}), SRecord('1', 0x1010, b)}),
       0,
       {{0x1000, Join(a, b)}}},
      {"OffsetIsAdded",
       Lines({SRecord('1', 0x1000, a), SRecord('1', 0x2000, b)}),
       0x08000000,
       {{0x08001000, a}, {0x08002000, b}}},
      {"OffsetUpToTheTop", Lines({SRecord('1', 0xFFF0, a)}), 0xFFFF0000, {{0xFFFFFFF0, a}}},
      {"OffsetMovesOrderNotContent",
       Lines({SRecord('3', 0x10, b), SRecord('3', 0x0, a)}),
       0xFFFFFFE0,
       {{0xFFFFFFE0, Join(a, b)}}},
  };
}

class ValidFile : public testing::TestWithParam<ValidCase> {
 protected:
  TestSupport::TempDir dir_;
};

TEST_P(ValidFile, LoadsItsSegments) {
  const ValidCase& c = GetParam();
  const std::string path = dir_.Write("firmware.srec", c.content);
  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
  ASSERT_EQ(BltFirmwareLoadFromFile(path.c_str(), c.offset), BLT_RESULT_OK) << BltFirmwareGetLastError();
  EXPECT_STREQ(BltFirmwareGetLastError(), "");
  EXPECT_EQ(FirmwareTest::LoadedSegments(), c.segments);
  std::uint32_t overlap = 1;
  EXPECT_EQ(BltFirmwareGetOverlap(&overlap), c.overlap ? 1u : 0u);
  EXPECT_EQ(overlap, c.overlap.value_or(0));
  BltFirmwareTerminate();
  EXPECT_EQ(BltFirmwareGetOverlap(nullptr), 0u) << "nothing is loaded";
}

// The file is read in chunks; lines cut by a chunk boundary, CRLF split between chunks and a missing final
// newline give the same result, or the same error on the same line, for every chunk size.
TEST_P(ValidFile, ChunkSizeDoesNotMatter) {
  const ValidCase& c = GetParam();
  const std::string path = dir_.Write("firmware.srec", c.content);
  for (const std::size_t chunk : {1, 2, 3, 7, 64, 1000}) {
    OpenBlt::Firmware::Image image;
    OpenBlt::Firmware::LoadError error;
    ASSERT_TRUE(OpenBlt::Firmware::LoadSRecordFile(path.c_str(), c.offset, image, error, chunk))
        << error.text;
    std::vector<LoadedSegment> segments;
    for (const OpenBlt::Firmware::Segment& s : image.Segments()) {
      segments.push_back(LoadedSegment{s.address, Bytes(s.data, s.data + s.length)});
    }
    EXPECT_EQ(segments, c.segments) << "chunk size " << chunk;
    EXPECT_EQ(image.Overlap(), c.overlap) << "chunk size " << chunk;
  }
}

// Each row runs through both tests of the fixture.
INSTANTIATE_TEST_SUITE_P(Table, ValidFile, testing::ValuesIn(ValidCases()),
                         [](const testing::TestParamInfo<ValidCase>& param) { return param.param.name; });

// 65,538 data records before an S5 whose count is 65538 & 0xFFFF: the count holds the low 16 bits. The file
// is built here, not in the table above, because every test process builds that table at start-up.
TEST(CountRecord, S5HoldsLow16BitsOfCount) {
  const Bytes a = Pattern(16, 1);
  std::string content;
  for (unsigned i = 0; i < 65537; ++i) {
    content += SRecord('1', 0x2000, {}) + "\n";
  }
  content += SRecord('1', 0x1000, a) + "\n" + SRecord('5', 65538 & 0xFFFF, {}) + "\n";
  const std::vector<LoadedSegment> expected{{0x1000, a}};

  TestSupport::TempDir dir;
  const std::string path = dir.Write("firmware.srec", content);
  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
  ASSERT_EQ(BltFirmwareLoadFromFile(path.c_str(), 0), BLT_RESULT_OK) << BltFirmwareGetLastError();
  EXPECT_STREQ(BltFirmwareGetLastError(), "");
  EXPECT_EQ(FirmwareTest::LoadedSegments(), expected);
  BltFirmwareTerminate();
  for (const std::size_t chunk : {64, 1000}) {
    OpenBlt::Firmware::Image image;
    OpenBlt::Firmware::LoadError error;
    ASSERT_TRUE(OpenBlt::Firmware::LoadSRecordFile(path.c_str(), 0, image, error, chunk)) << error.text;
    ASSERT_EQ(image.Segments().size(), 1u) << "chunk size " << chunk;
    const OpenBlt::Firmware::Segment& s = image.Segments()[0];
    EXPECT_EQ((LoadedSegment{s.address, Bytes(s.data, s.data + s.length)}), expected[0])
        << "chunk size " << chunk;
  }
}

TEST(ChunkedReading, ErrorOnALateLineIsFoundAtEveryChunkSize) {
  TestSupport::TempDir dir;
  std::string content;
  for (unsigned i = 0; i < 40; ++i) {
    content += SRecord('2', 0x10000 + 32 * i, Pattern(32, i)) + "\r\n";
  }
  content += "S10510000102E8\r\n";
  const std::string path = dir.Write("late.s28", content);
  for (const std::size_t chunk : {1, 5, 77, 4096}) {
    OpenBlt::Firmware::Image image;
    OpenBlt::Firmware::LoadError error;
    EXPECT_FALSE(OpenBlt::Firmware::LoadSRecordFile(path.c_str(), 0, image, error, chunk));
    EXPECT_EQ(error.text, path + ": line 41: checksum 0xE8, expected 0xE7") << "chunk size " << chunk;
    EXPECT_EQ(error.category, BLT_ERROR_FILE_MALFORMED);
    EXPECT_EQ(error.detail, 41u);
    EXPECT_TRUE(image.Segments().empty());
  }
}

TEST(ChunkedReading, LongLineIsRefusedAtEveryChunkSize) {
  TestSupport::TempDir dir;
  const std::string path = dir.Write(
      "long.s19", SRecord('1', 0, {1}) + "\n" + SRecord('1', 1, {2}) + std::string(1100, ' ') + "\n");
  for (const std::size_t chunk : {1, 5, 1024, 4096}) {
    OpenBlt::Firmware::Image image;
    OpenBlt::Firmware::LoadError error;
    EXPECT_FALSE(OpenBlt::Firmware::LoadSRecordFile(path.c_str(), 0, image, error, chunk));
    EXPECT_EQ(error.text, path + ": line 2: line longer than 1024 characters") << "chunk size " << chunk;
  }
}

}  // namespace
