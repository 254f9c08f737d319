// The look at an FTDI adapter's latency timer on Windows (AdapterLatencyRegistry.cpp), against registries of
// the test's own: a hint with the figure and Device Manager's place for a timer above 2 ms, none at or below
// it, none for a port that no FTDI device has or whose device keeps no timer, the port found among several
// adapters and by every form of its name. On Windows also once against the system's registry, with a device
// that the test enters there itself (wine lists no FTDI device; Windows refuses the entry unless the test
// runs as the system, and the case is then skipped).
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AdapterLatency.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace CliTest {
namespace {

using Cli::ReadRegistryLatency;
using Cli::RegistryLatencyHint;

// Where the fake registry hangs its devices and where the look is told to start; the two must
// agree for a device to be found.
const std::string kEnum = "SYSTEM\\CurrentControlSet\\Enum";

// A registry of FTDI devices, each a key FTDIBUS\ADAPTER\INSTANCE\Device Parameters under kEnum.
class FakeRegistry : public Cli::RegistryView {
 public:
  struct Device {
    std::string adapter;   // "VID_0403+PID_6001+A50285BIA"
    std::string instance;  // "0000"
    // Without a value the key "Device Parameters" still exists, but has no PortName in it;
    // `latencyTimer` works the same way.
    std::optional<std::string> portName;
    std::optional<std::uint32_t> latencyTimer;
  };

  // Enters every level of the path as a subkey of the one above, so that the look can walk down
  // from kEnum. Adapters share the FTDIBUS level, and the sets ignore its repeated entry. With no
  // devices not even kEnum has an entry, which stands for a system without the driver.
  explicit FakeRegistry(const std::vector<Device>& devices) {
    for (const Device& device : devices) {
      subKeys_[kEnum].insert("FTDIBUS");
      subKeys_[kEnum + "\\FTDIBUS"].insert(device.adapter);
      subKeys_[kEnum + "\\FTDIBUS\\" + device.adapter].insert(device.instance);
      const std::string parameters = kEnum + "\\FTDIBUS\\" + device.adapter + "\\" + device.instance;
      subKeys_[parameters].insert("Device Parameters");
      if (device.portName) {
        texts_[parameters + "\\Device Parameters"]["PortName"] = *device.portName;
      }
      if (device.latencyTimer) {
        numbers_[parameters + "\\Device Parameters"]["LatencyTimer"] = *device.latencyTimer;
      }
    }
  }

  // An unknown key gives an empty list, just like a key without subkeys. The names come sorted,
  // not in the order of the devices.
  std::vector<std::string> SubKeys(const std::string& key) const override {
    const auto found = subKeys_.find(key);
    return found == subKeys_.end() ? std::vector<std::string>()
                                   : std::vector<std::string>(found->second.begin(), found->second.end());
  }
  std::optional<std::string> Text(const std::string& key, const std::string& name) const override {
    return Find(texts_, key, name);
  }
  std::optional<std::uint32_t> Number(const std::string& key, const std::string& name) const override {
    return Find(numbers_, key, name);
  }

 private:
  // Gives nothing both for a missing key and for a missing value in an existing key, so the code
  // under test sees no difference between them.
  template <typename Value>
  static std::optional<Value> Find(const std::map<std::string, std::map<std::string, Value>>& values,
                                   const std::string& key, const std::string& name) {
    const auto found = values.find(key);
    if (found == values.end() || found->second.count(name) == 0) {
      return std::nullopt;
    }
    return found->second.at(name);
  }

  // Indexed by the full path from kEnum on. Unlike in the Windows registry, the case of a key
  // matters here, so the look must ask with the names as they were listed.
  std::map<std::string, std::set<std::string>> subKeys_;
  std::map<std::string, std::map<std::string, std::string>> texts_;
  // Kept apart from the texts, so a value asked for with the wrong type is not found.
  std::map<std::string, std::map<std::string, std::uint32_t>> numbers_;
};

// `device` is repeated as the user typed it, while `port` is the name to look for in Device
// Manager; for "\\.\com12" they differ.
std::string ExpectedHint(const std::string& device, const std::string& port, int milliseconds) {
  return "hint: the USB-serial adapter of " + device + " holds short answers back for " +
         std::to_string(milliseconds) +
         " ms (its latency timer), which can make a flash take twice as long; lower it to 1 ms in Device "
         "Manager: " +
         port + ", Properties, Port Settings, Advanced, Latency Timer (msec)";
}

struct RegistryCase {
  const char* name;
  const char* device;  // as the user gave it
  std::vector<FakeRegistry::Device> devices;
  // Empty when no timer should be found for the port.
  std::optional<int> milliseconds;
  // Separate from `milliseconds`, because a timer of 1 or 2 ms is found and read but gives no
  // hint.
  bool hint;
};

// Each device lists adapter, instance, port name and timer. The rows with 2 and 3 ms pin the limit
// from both sides, and the second of two adapters has the slow timer, so stopping at the first
// would be noticed.
const RegistryCase kRegistryCases[] = {
    {"DefaultTimerOfAnFtdiAdapter", "COM3", {{"VID_0403+PID_6001+A50285BIA", "0000", "COM3", 16}}, 16, true},
    {"JustAboveTheLimit", "COM3", {{"VID_0403+PID_6001+A50285BIA", "0000", "COM3", 3}}, 3, true},
    {"AtTheLimit", "COM3", {{"VID_0403+PID_6001+A50285BIA", "0000", "COM3", 2}}, 2, false},
    {"LowLatencySet", "COM3", {{"VID_0403+PID_6001+A50285BIA", "0000", "COM3", 1}}, 1, false},
    {"TheDeviceNamespaceFormAndAnotherCase",
     "\\\\.\\com12",
     {{"VID_0403+PID_6015+DN0", "0000", "COM12", 16}},
     16,
     true},
    {"TheSecondOfTwoAdapters",
     "COM7",
     {{"VID_0403+PID_6001+A1", "0000", "COM5", 1}, {"VID_0403+PID_6010+B2", "0001", "COM7", 8}},
     8,
     true},
    {"APortOfNoFtdiDevice",
     "COM4",
     {{"VID_0403+PID_6001+A50285BIA", "0000", "COM3", 16}},
     std::nullopt,
     false},
    {"ADeviceThatKeepsNoTimer",
     "COM3",
     {{"VID_0403+PID_6001+A50285BIA", "0000", "COM3", std::nullopt}},
     std::nullopt,
     false},
    {"ADeviceWithoutAPort",
     "COM3",
     {{"VID_0403+PID_6001+A50285BIA", "0000", std::nullopt, 16}},
     std::nullopt,
     false},
    {"NoFtdiDriverAtAll", "COM3", {}, std::nullopt, false},
};

class RegistryLatencyLook : public testing::TestWithParam<RegistryCase> {};

TEST_P(RegistryLatencyLook, HintsOnlyAboveTwoMilliseconds) {
  const RegistryCase& scenario = GetParam();
  const FakeRegistry registry(scenario.devices);
  const std::optional<Cli::AdapterLatency> latency = ReadRegistryLatency(scenario.device, registry, kEnum);
  // Has to stop the test on a mismatch, because the expected figure is dereferenced once a latency
  // was found.
  ASSERT_EQ(latency.has_value(), scenario.milliseconds.has_value());
  if (latency) {
    EXPECT_EQ(latency->milliseconds, *scenario.milliseconds);
  }
  const std::optional<std::string> hint = RegistryLatencyHint(scenario.device, registry, kEnum);
  ASSERT_EQ(hint.has_value(), scenario.hint);
  if (hint) {
    // `latency` holds a value here, since the rows that expect a hint also expect a figure. The
    // port name is taken from the look's own result, so its form is checked in a test of its own
    // below.
    EXPECT_EQ(*hint, ExpectedHint(scenario.device, latency->ttyName, *scenario.milliseconds));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RegistryLatencyLook, testing::ValuesIn(kRegistryCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The name must be the registry's "COM12" and not the "com12" the user gave.
TEST(RegistryLatencyLookBy, ThePortIsNamedInDeviceManagersForm) {
  const FakeRegistry registry({{"VID_0403+PID_6015+DN0", "0000", "COM12", 16}});
  const std::optional<Cli::AdapterLatency> latency = ReadRegistryLatency("\\\\.\\com12", registry, kEnum);
  ASSERT_TRUE(latency.has_value());
  EXPECT_EQ(latency->ttyName, "COM12");
}

#ifdef _WIN32
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Enum\FTDIBUS\<adapter of this test>, removed when it goes.
class EnteredDevice {
 public:
  // Creates the key with its missing parents and writes both values. On failure it only keeps the
  // error code, and the caller decides by Result().
  EnteredDevice(const std::string& adapter, const std::string& port, DWORD timer)
      : adapter_(kEnum + "\\FTDIBUS\\" + adapter) {
    HKEY parameters = nullptr;
    const std::string key = adapter_ + "\\0000\\Device Parameters";
    // A volatile key is not kept over a restart, so a test that is killed before its destructor
    // leaves nothing lasting behind.
    result_ = ::RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                                KEY_SET_VALUE, nullptr, &parameters, nullptr);
    if (result_ != ERROR_SUCCESS) {
      return;
    }
    ::RegSetValueExA(parameters, "PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(port.c_str()),
                     static_cast<DWORD>(port.size() + 1));
    ::RegSetValueExA(parameters, "LatencyTimer", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&timer),
                     sizeof timer);
    ::RegCloseKey(parameters);
  }
  ~EnteredDevice() {
    // Only a key that was really created is deleted, with everything below it.
    if (result_ == ERROR_SUCCESS) {
      ::RegDeleteTreeA(HKEY_LOCAL_MACHINE, adapter_.c_str());
    }
  }
  // A copy would delete the same key a second time.
  EnteredDevice(const EnteredDevice&) = delete;
  EnteredDevice& operator=(const EnteredDevice&) = delete;

  LONG Result() const { return result_; }

 private:
  std::string adapter_;
  LONG result_ = ERROR_SUCCESS;
};

TEST(RegistryLatencyLookBy, TheSystemsRegistryShowsAnEnteredDevice) {
  // Gives COM200 to COM249, above the usual port numbers: process 1234 gets 1234 % 50 = 34 and so
  // COM234. The adapter's name holds the whole process number, so tests running side by side have
  // keys of their own.
  const std::string port = "COM" + std::to_string(200 + ::GetCurrentProcessId() % 50);
  const EnteredDevice device("VID_0403+PID_6001+NFTEST" + std::to_string(::GetCurrentProcessId()), port, 16);
  if (device.Result() != ERROR_SUCCESS) {
    GTEST_SKIP() << "the system refuses a device entered by a test (" << device.Result() << ")";
  }
  // Goes through the function that reads the system's registry, which the fake one cannot cover.
  const std::optional<std::string> hint = Cli::LatencyHint(port, Cli::kDeviceTree);
  ASSERT_TRUE(hint.has_value()) << "the entered device was not found";
  EXPECT_EQ(*hint, ExpectedHint(port, port, 16));
  // Begins with "\\.\" just as the long form of a COM port does, so the prefix alone must not be
  // taken for a port.
  EXPECT_FALSE(Cli::LatencyHint("\\\\.\\pipe\\vm-com1", Cli::kDeviceTree)) << "a named pipe has no adapter";
}
#endif

}  // namespace
}  // namespace CliTest
