// Opening and closing a bootloader session: log, library calls with their arguments, states.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "FlasherFixture.h"

namespace FlasherTest {
namespace {

using SessionTest = FlasherFixture;

// The fixture leaves the double with an empty call list and a flasher that is idle, so the log and
// the call names are compared whole: an extra call fails the test just as a missing one does.
TEST_F(SessionTest, StartsSessionWithFixedSettings) {
  EXPECT_TRUE(flasher.InitializeBootloader(std::u16string_view(u"/dev/ttyUSB0"), {}, {}));

  ExpectLog({{Level::Info, u"Initializing OpenBLT XCP session for port: /dev/ttyUSB0", std::u16string(kInit)},
             {Level::Info, u"OpenBLT session started and connected successfully.", std::u16string(kInit)}});
  ASSERT_EQ(Double::CallNames(), (std::vector<std::string>{"BltSessionInit", "BltSessionStart"}));

  // The library reads the same records at set-up and at start.
  for (const Double::Call& call : Double::Calls()) {
    SCOPED_TRACE(call.function);
    // The records are optional in a recorded call. These fatal checks come first because the
    // checks below dereference both.
    ASSERT_TRUE(call.xcp.has_value());
    ASSERT_TRUE(call.transport.has_value());
    EXPECT_EQ(call.xcp->timeoutT1, 1000);
    EXPECT_EQ(call.xcp->timeoutT3, 2000);
    EXPECT_EQ(call.xcp->timeoutT4, 10000);
    EXPECT_EQ(call.xcp->timeoutT5, 1000);
    EXPECT_EQ(call.xcp->timeoutT6, 50);
    EXPECT_EQ(call.xcp->timeoutT7, 2000);
    EXPECT_EQ(call.xcp->seedKeyFile, nullptr);
    EXPECT_EQ(call.xcp->connectMode, 0);
    EXPECT_EQ(call.transport->baudrate, 115200u);
    EXPECT_EQ(call.portName, "/dev/ttyUSB0");
  }
  // A copy, since the list of calls is emptied by the Reset() further down while init is still
  // compared after it.
  const Double::Call init = Double::Calls()[0];
  EXPECT_EQ(init.args, (std::vector<std::uint64_t>{BLT_SESSION_XCP_V10, BLT_TRANSPORT_XCP_V10_RS232}));

  // The records outlive the call and are the same ones every time.
  const auto* transport = static_cast<const t_blt_transport_settings_xcp_v10_rs232*>(init.transportSettings);
  EXPECT_STREQ(transport->portName, "/dev/ttyUSB0");
  // The close has to come before the second start: an object that is still connected refuses to
  // initialize again.
  ASSERT_TRUE(flasher.CloseBootloader());
  // Drops the first start and the close from the list, so that index 0 below is the BltSessionInit
  // of the second session.
  Double::Reset();
  ASSERT_TRUE(flasher.InitializeBootloader(std::u16string_view(u"COM3"), {}, {}));
  EXPECT_EQ(Double::Calls()[0].sessionSettings, init.sessionSettings);
  EXPECT_EQ(Double::Calls()[0].transportSettings, init.transportSettings);
  // On two char pointers EXPECT_EQ compares addresses, where EXPECT_STREQ above compares text. The
  // port name changed from /dev/ttyUSB0 to COM3, yet it must lie in the same buffer.
  EXPECT_EQ(Double::Calls()[0].transport->portName, transport->portName);
}

// BltSessionInit has already run when the start is refused, so the flasher must undo it with
// BltSessionTerminate. BltSessionStop is not expected, because no session was started.
TEST_F(SessionTest, FailedStartTerminatesAndLeavesObjectIdle) {
  Double::Reset(StartRefused());
  EXPECT_FALSE(flasher.InitializeBootloader(std::u16string_view(u"COM7"), {}, {}));

  ExpectLog({{Level::Info, u"Initializing OpenBLT XCP session for port: COM7", std::u16string(kInit)},
             {Level::Error,
              u"BltSessionStart() failed. Could not establish XCP connection with the ECU bootloader.",
              std::u16string(kInit)}});
  EXPECT_EQ(Double::CallNames(),
            (std::vector<std::string>{"BltSessionInit", "BltSessionStart", "BltSessionTerminate"}));

  // Still idle: flashing is refused and closing does nothing.
  entries.clear();
  // Without a script the double accepts a start again, which the attempt on COM8 below relies on.
  Double::Reset();
  EXPECT_FALSE(flasher.FlashFirmware(std::u16string_view(u"app.srec"), {}, {}));
  EXPECT_TRUE(flasher.CloseBootloader());
  // Two calls but one entry: the refused flash logs an error, while closing an idle object logs
  // nothing.
  ExpectLog({{Level::Error, u"Flash aborted. OpenBLT session is not initialized.", std::u16string(kFlash)}});
  EXPECT_TRUE(Double::Calls().empty());

  // A new attempt runs every step anew.
  entries.clear();
  EXPECT_TRUE(flasher.InitializeBootloader(std::u16string_view(u"COM8"), {}, {}));
  EXPECT_EQ(Double::CallNames(), (std::vector<std::string>{"BltSessionInit", "BltSessionStart"}));
  // Index 1 is BltSessionStart. It must carry the new name, not the COM7 left from the failed
  // attempt.
  EXPECT_EQ(Double::Calls()[1].portName, "COM8");
  ExpectLog({{Level::Info, u"Initializing OpenBLT XCP session for port: COM8", std::u16string(kInit)},
             {Level::Info, u"OpenBLT session started and connected successfully.", std::u16string(kInit)}});
}

TEST_F(SessionTest, SecondInitializeOnConnectedObjectIsRefused) {
  // Connect() forgets the calls and entries of the opening, so what is checked below stems from
  // the second attempt alone.
  Connect();
  bool heard = false;
  // Both callbacks set the same flag. The caller learns of the refusal from the return value and
  // the log, not through a callback.
  EXPECT_FALSE(flasher.InitializeBootloader(
      std::u16string_view(u"COM9"), [&](std::u16string_view) { heard = true; },
      [&](std::u16string_view) { heard = true; }));

  // The warning is the sole entry: an active session is detected before the "Initializing" entry
  // would be written.
  ExpectLog({{Level::Warning, u"Session initialization aborted: A session is already active.",
              std::u16string(kInit)}});
  EXPECT_TRUE(Double::Calls().empty());
  EXPECT_FALSE(heard);

  // Still connected: closing stops the session.
  EXPECT_TRUE(flasher.CloseBootloader());
  EXPECT_EQ(Double::CallNames(),
            (std::vector<std::string>{"BltSessionStop", "BltSessionTerminate", "BltFirmwareTerminate"}));
}

// Closes the object in three states: never opened, connected, and already closed. Only the
// connected one may log or reach the library; the other two still return true.
TEST_F(SessionTest, CloseStopsSessionOnceAndIsHarmlessWithoutOne) {
  EXPECT_TRUE(flasher.CloseBootloader());
  EXPECT_TRUE(entries.empty());
  EXPECT_TRUE(Double::Calls().empty());

  Connect();
  EXPECT_TRUE(flasher.CloseBootloader());
  ExpectLog({{Level::Info, u"Stopping active OpenBLT session...", std::u16string(kClose)},
             {Level::Debug, u"Session stopped and native resources released.", std::u16string(kClose)}});
  // The firmware module is released even though nothing was flashed.
  EXPECT_EQ(Double::CallNames(),
            (std::vector<std::string>{"BltSessionStop", "BltSessionTerminate", "BltFirmwareTerminate"}));

  entries.clear();
  Double::Reset();
  EXPECT_TRUE(flasher.CloseBootloader());
  EXPECT_TRUE(entries.empty());
  EXPECT_TRUE(Double::Calls().empty());

  // After a close a new session can be opened on the same object.
  EXPECT_TRUE(flasher.InitializeBootloader(std::u16string_view(u"COM1"), {}, {}));
}

// The name becomes the last part of the generated test's name, where GoogleTest accepts only
// letters, digits and underscores.
struct PortNameCase {
  const char* name;
  std::u16string port;
  std::string reachesLibrary;
};

// TEST_P needs the parameter interface beside the fixture, because FlasherFixture derives from
// plain ::testing::Test.
class PortNameTest : public FlasherFixture, public ::testing::WithParamInterface<PortNameCase> {};

TEST_P(PortNameTest, ReachesLibraryWhole) {
  const PortNameCase& c = GetParam();
  EXPECT_TRUE(flasher.InitializeBootloader(std::u16string_view(c.port), {}, {}));
  const auto starts = Double::CallsOf("BltSessionStart");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].portName, c.reachesLibrary);
  // The log keeps the name as it was passed. For embeddedNul it shows all five characters,
  // although the library's C string ends after "COM".
  EXPECT_EQ(entries.at(0).message, u"Initializing OpenBLT XCP session for port: " + c.port);
}

// The count is in UTF-16 units, not bytes: 130 times U+00E9 gives 130 units but 260 bytes in
// UTF-8.
std::u16string Repeated(char16_t c, std::size_t n) {
  return std::u16string(n, c);
}

INSTANTIATE_TEST_SUITE_P(Names, PortNameTest,
                         ::testing::Values(PortNameCase{"empty", u"", ""},
                                           PortNameCase{"bytes255", Repeated(u'a', 255),
                                                        std::string(255, 'a')}),
                         [](const ::testing::TestParamInfo<PortNameCase>& p) { return p.param.name; });

struct LongPortNameCase {
  const char* name;
  std::u16string port;
  bool twoBytesPerCharacter = false;  // Windows: the thread's code page is then 932, else 1252
};

class LongPortNameTest : public FlasherFixture, public ::testing::WithParamInterface<LongPortNameCase> {};

// Cut to the 255 bytes the buffer holds, the name would open another device: the start is refused instead.
TEST_P(LongPortNameTest, IsRefusedBeforeTheLibraryIsCalled) {
  const LongPortNameCase& c = GetParam();
#ifdef _WIN32
  // Must precede the first conversion of a port name, since the thread's locale decides how many
  // bytes a character takes. TearDown() puts the previous locale back.
  ASSERT_TRUE(SetThreadLocale(c.twoBytesPerCharacter ? kJapaneseLocale : kWesternLocale));
#endif
  // A session is opened and closed first, so the refusal below is tested on an object that has
  // already passed an earlier, fitting name to the library.
  ASSERT_TRUE(flasher.InitializeBootloader(std::u16string_view(u"/dev/ttyUSB3"), {}, {}));
  ASSERT_TRUE(flasher.CloseBootloader());
  Double::Reset();
  entries.clear();

  EXPECT_FALSE(flasher.InitializeBootloader(std::u16string_view(c.port), {}, {}));
  // The length is checked after the first entry, so the log still shows the complete name that was
  // refused.
  ExpectLog({{Level::Info, u"Initializing OpenBLT XCP session for port: " + c.port, std::u16string(kInit)},
             {Level::Error, u"Session initialization aborted: the port name does not fit in 255 bytes.",
              std::u16string(kInit)}});
  EXPECT_TRUE(Double::Calls().empty());

  // The object stays idle: closing calls nothing, and a name that fits starts as usual.
  EXPECT_TRUE(flasher.CloseBootloader());
  EXPECT_TRUE(Double::Calls().empty());
  ASSERT_TRUE(flasher.InitializeBootloader(std::u16string_view(u"COM4"), {}, {}));
  EXPECT_EQ(Double::CallsOf("BltSessionStart").at(0).portName, "COM4");
}

// Two bytes per character, in UTF-8 and in code page 932: 260 bytes, a cut would fall inside the 128th.
#ifdef _WIN32
const LongPortNameCase kMultibyte260{"multibyte260", Repeated(u'\u65e5', 130), true};
#else
const LongPortNameCase kMultibyte260{"multibyte260", Repeated(u'\u00e9', 130)};
#endif

// Each name differs beyond byte 255 from what precedes it. Cut there, bytes256 would lose its Z
// and bytes300 its 45 d's, leaving a plausible but different name.
INSTANTIATE_TEST_SUITE_P(
    Names, LongPortNameTest,
    ::testing::Values(LongPortNameCase{"bytes256", Repeated(u'b', 255) + u"Z"},
                      LongPortNameCase{"bytes300", Repeated(u'c', 255) + Repeated(u'd', 45)}, kMultibyte260),
    [](const ::testing::TestParamInfo<LongPortNameCase>& p) { return p.param.name; });

// An absent name is not an empty one: std::nullopt raises, while the "empty" case of PortNameTest
// starts a session.
TEST_F(SessionTest, AbsentPortNameRaisesBeforeAnyLibraryCall) {
  try {
    flasher.InitializeBootloader(std::nullopt, {}, {});
    // Reached only if nothing was thrown. The try block is used instead of EXPECT_THROW so that
    // the message can be checked as well.
    FAIL() << "no exception";
  } catch (const Core::ArgumentNullException& e) {
    EXPECT_STREQ(e.what(), "NULLPTR is not supported for this conversion.");
  }
  // The entry is written before the name is converted, and shows an absent name as empty text.
  ExpectLog({{Level::Info, u"Initializing OpenBLT XCP session for port: ", std::u16string(kInit)}});
  EXPECT_TRUE(Double::Calls().empty());

  // The object stayed idle.
  EXPECT_TRUE(flasher.CloseBootloader());
  EXPECT_TRUE(Double::Calls().empty());
  EXPECT_TRUE(flasher.InitializeBootloader(std::u16string_view(u"COM2"), {}, {}));
}

// "COM\0" "5" as a NUL-terminated name would open COM, another device than the host named: the name is an
// unconvertible text, refused after the Info line and before any library call.
TEST_F(SessionTest, PortNameWithANulIsRefusedAsUnconvertibleBeforeAnyLibraryCall) {
  ASSERT_TRUE(flasher.InitializeBootloader(std::u16string_view(u"COM4"), {}, {}));
  ASSERT_TRUE(flasher.CloseBootloader());
  Double::Reset();
  entries.clear();

  const std::u16string port(
      u"COM\0"
      u"5",
      5);
  try {
    flasher.InitializeBootloader(std::u16string_view(port), {}, {});
    FAIL() << "no exception";
  } catch (const Core::ArgumentException& e) {
    EXPECT_EQ(dynamic_cast<const Core::ArgumentNullException*>(&e), nullptr);
    EXPECT_EQ(dynamic_cast<const Core::ArgumentOutOfRangeException*>(&e), nullptr);
    EXPECT_STREQ(
        e.what(),
        "Conversion from WideChar to MultiByte failed.  Please check the content of the string and/or "
        "locale settings.");
  }
  ExpectLog({{Level::Info, u"Initializing OpenBLT XCP session for port: " + port, std::u16string(kInit)}});
  EXPECT_TRUE(Double::Calls().empty());

  // The object stayed idle, and the next start reaches the library with its own name alone.
  EXPECT_TRUE(flasher.CloseBootloader());
  EXPECT_TRUE(Double::Calls().empty());
  ASSERT_TRUE(flasher.InitializeBootloader(std::u16string_view(u"COM2"), {}, {}));
  EXPECT_EQ(Double::CallsOf("BltSessionStart").at(0).portName, "COM2");
}

TEST_F(SessionTest, LoggerErrorsReachTheCaller) {
  // Replaces the fixture's capturing sink, so entries stays empty here. The throw comes at the
  // first entry, before the library has been called, which leaves no session to undo.
  Core::Utils::AppLogger::SetSink([](const Entry&) { throw std::runtime_error("log full"); });
  EXPECT_THROW(flasher.InitializeBootloader(std::u16string_view(u"COM1"), {}, {}), std::runtime_error);
  EXPECT_TRUE(Double::Calls().empty());
}

// The library has one session per process: a second object must not take over the one another object holds.
TEST_F(SessionTest, AnotherObjectCannotTakeOverTheHeldSession) {
  Connect();
  // Both objects share the double and the log sink, so the checks below see the calls and entries
  // of either one.
  Native::NativeFlasher other;
  EXPECT_FALSE(other.InitializeBootloader(std::u16string_view(u"/dev/ttyUSB1"), {}, {}));
  ExpectLog(
      {{Level::Error, u"Session initialization aborted: another NativeFlasher holds the OpenBLT session.",
        std::u16string(kInit)}});
  EXPECT_TRUE(Double::Calls().empty());

  // The holder's session is untouched, and the other object is still idle.
  EXPECT_FALSE(other.FlashFirmware(std::u16string_view(u"app.srec"), {}, {}));
  // Returns true as for any idle object, but must not stop the session that flasher holds: the
  // call list stays empty.
  EXPECT_TRUE(other.CloseBootloader());
  EXPECT_EQ(Double::CallNames(), std::vector<std::string>{});

  // Once the holder has closed, the other object may start.
  ASSERT_TRUE(flasher.CloseBootloader());
  Double::Reset();
  entries.clear();
  EXPECT_TRUE(other.InitializeBootloader(std::u16string_view(u"/dev/ttyUSB1"), {}, {}));
  EXPECT_EQ(Double::CallNames(), (std::vector<std::string>{"BltSessionInit", "BltSessionStart"}));
  EXPECT_TRUE(other.CloseBootloader());
}

TEST_F(SessionTest, DestroyedHolderGivesUpItsClaimWithoutClosing) {
  // Held by pointer so that the object can be destroyed in the middle of the test.
  auto holder = std::make_unique<Native::NativeFlasher>();
  ASSERT_TRUE(holder->InitializeBootloader(std::u16string_view(u"/dev/ttyUSB0"), {}, {}));
  Double::Reset();
  holder.reset();
  EXPECT_TRUE(Double::Calls().empty());  // the destructor closes nothing

  entries.clear();
  // The claim goes with the object, not with the library's session: this start succeeds although
  // BltSessionStop was never called.
  EXPECT_TRUE(flasher.InitializeBootloader(std::u16string_view(u"/dev/ttyUSB1"), {}, {}));
  EXPECT_EQ(Double::CallNames(), (std::vector<std::string>{"BltSessionInit", "BltSessionStart"}));
}

TEST_F(SessionTest, FailedStartHoldsNoClaim) {
  Native::NativeFlasher failed;
  Double::Reset(StartRefused());
  ASSERT_FALSE(failed.InitializeBootloader(std::u16string_view(u"COM7"), {}, {}));
  // Lets starts succeed again, so the refusal of the last attempt below can come only from the
  // claim that flasher then holds.
  Double::Reset();
  EXPECT_TRUE(flasher.InitializeBootloader(std::u16string_view(u"COM8"), {}, {}));
  EXPECT_FALSE(failed.InitializeBootloader(std::u16string_view(u"COM7"), {}, {}));
}

}  // namespace
}  // namespace FlasherTest
