// The look at a USB-serial adapter's latency timer, against fake sysfs trees: a hint with the figure and the
// commands for a timer above 2 ms, none at or below it, none for a device without the timer or unknown to the
// tree, and never for a pty on this very system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "AdapterLatency.h"
#include "TempDir.h"

namespace CliTest {
namespace {

using Cli::LatencyHint;
using Cli::ReadAdapterLatency;

// A pty, standing in for the adapter's device node: the fake tree gives its device number a line.
class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0 &&
        ::ptsname_r(master_, name, sizeof name) == 0) {
      path_ = name;
    }
  }
  ~Pty() {
    if (master_ >= 0) {
      ::close(master_);
    }
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  const std::string& Path() const { return path_; }
  // "MAJOR:MINOR", as /sys/dev/char names it.
  std::string Number() const {
    struct stat info {};
    ::stat(path_.c_str(), &info);
    return std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev));
  }

 private:
  int master_ = -1;
  std::string path_;
};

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

// The sysfs of a system with the adapter (as the case says) at the pty's device number.
void BuildTree(const TestSupport::TempDir& root, const Pty& device, const HintCase& scenario) {
  namespace fs = std::filesystem;
  fs::create_directories(root.Path() / "dev" / "char");
  fs::create_directories(root.Path() / "class" / "tty" / "ttyUSB3" / "device");
  if (scenario.tree == Tree::Unlisted) {
    return;
  }
  fs::create_directory_symlink("../../class/tty/ttyUSB3", root.Path() / "dev" / "char" / device.Number());
  if (scenario.tree == Tree::Adapter) {
    root.Write("class/tty/ttyUSB3/device/latency_timer", scenario.timer);
  }
}

class LatencyLook : public ::testing::TestWithParam<HintCase> {};

TEST_P(LatencyLook, HintsOnlyAboveTwoMilliseconds) {
  const HintCase& scenario = GetParam();
  const Pty device;
  ASSERT_FALSE(device.Path().empty());
  const TestSupport::TempDir root;
  BuildTree(root, device, scenario);

  const std::optional<Cli::AdapterLatency> latency = ReadAdapterLatency(device.Path(), root.Path().string());
  ASSERT_EQ(latency.has_value(), scenario.milliseconds.has_value());
  if (latency) {
    EXPECT_EQ(latency->milliseconds, *scenario.milliseconds);
    EXPECT_EQ(latency->ttyName, "ttyUSB3");
  }
  const std::optional<std::string> hint = LatencyHint(device.Path(), root.Path().string());
  ASSERT_EQ(hint.has_value(), scenario.hint);
  if (hint) {
    EXPECT_EQ(*hint,
              "hint: the USB-serial adapter of " + device.Path() + " holds short answers back for " +
                  std::to_string(*scenario.milliseconds) +
                  " ms (its latency timer), which can make a flash take twice as long; lower it to 1 ms "
                  "with: echo 1 | sudo tee /sys/class/tty/ttyUSB3/device/latency_timer (or: setserial " +
                  device.Path() + " low_latency)");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LatencyLook, ::testing::ValuesIn(kHintCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(LatencyLookBy, ALinkToTheDeviceIsFollowedAndNamedAsGiven) {
  const Pty device;
  const TestSupport::TempDir root;
  BuildTree(root, device, kHintCases[0]);
  const TestSupport::TempDir byId;
  const std::string link = byId.File("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
  std::filesystem::create_symlink(device.Path(), link);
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
  const Pty device;
  ASSERT_FALSE(device.Path().empty());
  EXPECT_FALSE(ReadAdapterLatency(device.Path(), Cli::kDeviceTree));
  EXPECT_FALSE(LatencyHint(device.Path(), Cli::kDeviceTree));
}

}  // namespace
}  // namespace CliTest
