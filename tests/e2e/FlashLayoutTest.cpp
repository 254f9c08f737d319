// Firmware files of several layouts flashed onto the simulated ECU: the flash holds the file's bytes, erased
// bytes around them in the touched sectors and its old contents everywhere else; the wire shows the start,
// the erase phase in blocks of 32768 bytes, the programming phase in blocks of 256 bytes, and the stop.
#include <optional>
#include <ostream>

#include "E2eFixture.h"

namespace E2e {
namespace {

constexpr std::uint8_t kOldContents = 0x5A;

struct Layout {
  const char* name;
  std::vector<PatternSegment> segments;  // sorted, with gaps between them
  SrecOptions options;
  std::vector<Sim::MemoryRegion> flash;  // empty: the simulator's 1 MiB at 0x08000000
  std::optional<Sim::MemoryRegion> bootloader;
};

void PrintTo(const Layout& layout, std::ostream* out) {
  *out << layout.name;
}

class FlashLayout : public E2eFixture, public ::testing::WithParamInterface<Layout> {};

TEST_P(FlashLayout, FlashHoldsTheFileAndTheWireShowsBothPhases) {
  const Layout& layout = GetParam();
  Sim::Config config;
  config.initialFill = kOldContents;
  if (!layout.flash.empty()) {
    config.flash = layout.flash;
  }
  if (layout.bootloader) {
    config.bootloader = *layout.bootloader;
  }
  Sim::EcuSimulator& simulator = StartSimulator(config);

  ASSERT_NO_FATAL_FAILURE(
      ExpectFlashed(simulator, Segments(layout.segments), layout.options, {}, kOldContents));
  EXPECT_EQ(messages_, std::vector<std::string>{"Programming complete."});
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.front(), 0);
  EXPECT_EQ(progress_.back(), 100);
  EXPECT_EQ(simulator.LastError(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Files, FlashLayout,
    ::testing::Values(Layout{"OneSectorAfterTheBootloader",
                             {{0x08004000, 0x1000, 1}},
                             {4, 32, false, std::nullopt},
                             {},
                             std::nullopt},
                      Layout{"SegmentsWithGapsSharingAndCrossingSectors",
                             {{0x08005010, 0x123, 2},
                              {0x08005400, 0x200, 3},
                              {0x08007FF0, 0x30, 4},
                              {0x08020000, 0x11, 5},
                              {0x080FFFF0, 0x10, 6}},
                             {4, 16, false, 0x08005010},
                             {},
                             std::nullopt},
                      Layout{"OverSixtyFourKiBInOneSegment",
                             {{0x08010000, 0x18123, 7}},
                             {4, 64, true, std::nullopt},
                             {},
                             std::nullopt},
                      Layout{"EraseBlockBoundaries",
                             {{0x08008000, 0x8000, 8}, {0x08040000, 0x8001, 9}, {0x08060000, 0x101, 10}},
                             {4, 250, false, std::nullopt},
                             {},
                             std::nullopt},
                      Layout{"SixteenBitAddresses",
                             {{0x1000, 0x300, 11}, {0x8000, 0x1234, 12}},
                             {2, 32, false, 0x1000},
                             {{0x0000, 0x10000}},
                             Sim::MemoryRegion{0x0000, 0x1000}},
                      Layout{"TwentyFourBitAddressesOverTwoRegions",
                             {{0x00023456, 0x777, 13}, {0x00100000, 0x2345, 14}},
                             {3, 28, true, std::nullopt},
                             {{0x00000000, 0x40000}, {0x00100000, 0x40000}},
                             Sim::MemoryRegion{0x0000, 0x2000}}),
    [](const ::testing::TestParamInfo<Layout>& caseInfo) { return caseInfo.param.name; });

}  // namespace
}  // namespace E2e
