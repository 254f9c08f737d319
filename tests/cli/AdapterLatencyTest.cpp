// The look at a USB-serial adapter's latency timer, against fake sysfs trees: a hint with the figure and the
// commands for a timer above 2 ms, none at or below it, none for a device without the timer or unknown to the
// tree, and never for a pty on this very system (the simulated ECU's).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <optional>
#include <string>

#include "AdapterLatency.h"
#include "EcuSimulator.h"
#include "TempDir.h"

namespace CliTest {
namespace {

using Cli::LatencyHint;
using Cli::ReadAdapterLatency;

// The adapter's device node: any character device will do, since the fake tree gives its number a line.
const std::string kDevice = "/dev/null";

// "MAJOR:MINOR" of `device`, as /sys/dev/char names it.
std::string DeviceNumber(const std::string& device) {
  struct stat info {};
  ::stat(device.c_str(), &info);
  return std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev));
}

enum class Tree {
  Adapter,         // dev/char/N -> ../../class/tty/ttyUSB3, with device/latency_timer
  AdapterNoTimer,  // the same without the attribute (a CP210x, a CDC-ACM device)
  Unlisted,        // no line of that number
};

struct HintCase {
  const char* name;
  Tree tree;
  const char* timer;  // the attribute's content
  std::optional<int> milliseconds;
  bool hint;
};

constexpr HintCase kHintCases[] = {
    {"DefaultTimerOfAnFtdiAdapter", Tree::Adapter, "16\n", 16, true},
    {"JustAboveTheLimit", Tree::Adapter, "3\n", 3, true},
    {"AtTheLimit", Tree::Adapter, "2\n", 2, false},
    {"LowLatencyInForce", Tree::Adapter, "1\n", 1, false},
    {"UnreadableFigure", Tree::Adapter, "fast\n", std::nullopt, false},
    {"AdapterWithoutATimer", Tree::AdapterNoTimer, "", std::nullopt, false},
    {"DeviceTheTreeDoesNotList", Tree::Unlisted, "", std::nullopt, false},
};

// The sysfs of a system with the adapter (as the case says) at the device number of kDevice.
void BuildTree(const TestSupport::TempDir& root, const HintCase& scenario) {
  namespace fs = std::filesystem;
  fs::create_directories(root.Path() / "dev" / "char");
  fs::create_directories(root.Path() / "class" / "tty" / "ttyUSB3" / "device");
  if (scenario.tree == Tree::Unlisted) {
    return;
  }
  fs::create_directory_symlink("../../class/tty/ttyUSB3",
                               root.Path() / "dev" / "char" / DeviceNumber(kDevice));
  if (scenario.tree == Tree::Adapter) {
    root.Write("class/tty/ttyUSB3/device/latency_timer", scenario.timer);
  }
}

class LatencyLook : public ::testing::TestWithParam<HintCase> {};

TEST_P(LatencyLook, HintsOnlyAboveTwoMilliseconds) {
  const HintCase& scenario = GetParam();
  const TestSupport::TempDir root;
  BuildTree(root, scenario);

  const std::optional<Cli::AdapterLatency> latency = ReadAdapterLatency(kDevice, root.Path().string());
  ASSERT_EQ(latency.has_value(), scenario.milliseconds.has_value());
  if (latency) {
    EXPECT_EQ(latency->milliseconds, *scenario.milliseconds);
    EXPECT_EQ(latency->ttyName, "ttyUSB3");
  }
  const std::optional<std::string> hint = LatencyHint(kDevice, root.Path().string());
  ASSERT_EQ(hint.has_value(), scenario.hint);
  if (hint) {
    EXPECT_EQ(*hint,
              "hint: the USB-serial adapter of " + kDevice + " holds short answers back for " +
                  std::to_string(*scenario.milliseconds) +
                  " ms (its latency timer), which can make a flash take twice as long; lower it to 1 ms "
                  "with: echo 1 | sudo tee /sys/class/tty/ttyUSB3/device/latency_timer (or: setserial " +
                  kDevice + " low_latency)");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LatencyLook, ::testing::ValuesIn(kHintCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(LatencyLookBy, ALinkToTheDeviceIsFollowedAndNamedAsGiven) {
  const TestSupport::TempDir root;
  BuildTree(root, kHintCases[0]);
  const TestSupport::TempDir byId;
  const std::string link = byId.File("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
  std::filesystem::create_symlink(kDevice, link);
  const std::optional<std::string> hint = LatencyHint(link, root.Path().string());
  ASSERT_TRUE(hint.has_value());
  EXPECT_NE(hint->find("adapter of " + link + " holds short answers back for 16 ms"), std::string::npos)
      << *hint;
  EXPECT_NE(hint->find("(or: setserial " + link + " low_latency)"), std::string::npos) << *hint;
}

TEST(LatencyLookBy, AFileThatIsNoDeviceHasNoTimer) {
  const TestSupport::TempDir root;
  const std::string file = root.Write("firmware.srec", "S0030000FC\n");
  EXPECT_FALSE(ReadAdapterLatency(file, root.Path().string()));
  EXPECT_FALSE(ReadAdapterLatency(root.File("missing"), root.Path().string()));
}

TEST(LatencyLookBy, APtyOnThisSystemNeverGetsAHint) {
  Sim::EcuSimulator ecu;
  ecu.Start();
  EXPECT_FALSE(ReadAdapterLatency(ecu.SlavePath(), Cli::kDeviceTree));
  EXPECT_FALSE(LatencyHint(ecu.SlavePath(), Cli::kDeviceTree));
}

}  // namespace
}  // namespace CliTest
