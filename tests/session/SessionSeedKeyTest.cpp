// Seed and key at BltSessionStart: a protected slave (the simulator's own XCP slave, which checks keys by its
// own code of the example algorithm) unlocked by the example key library and by a key callback, with seeds
// and keys of one packet and of several; a wrong key sent once and never again; and every way the key source
// can fail, each with its category. On Windows the same tests load the DLLs under wine, and a 32-bit DLL is
// refused as such.
#ifdef _WIN32
#include <windows.h>

#include "Win32Error.h"
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <mutex>
#include <ostream>
#include <utility>

#include "FlashMemory.h"
#include "SeedKeyLock.h"
#include "SessionFixture.h"
#include "TempDir.h"
#include "XcpSlave.h"

namespace SessionTest {
namespace {

const std::string kExampleKeyLibrary = EXAMPLE_KEY_LIBRARY;

// A protected slave: the simulator's slave state machine as the peer's responder, with the seed it drew at
// every CONNECT. It must outlive the peer that calls it.
class SimulatedSlave {
 public:
  explicit SimulatedSlave(Sim::Config config)
      : config_(std::move(config)),
        memory_(config_.flash, config_.sectorSize, config_.bootloader),
        slave_(config_, memory_) {}

  Responder Respond() {
    return [this](const Packet& packet, std::size_t) {
      std::lock_guard lock(mutex_);
      const Sim::XcpSlave::Outcome outcome = slave_.Handle(packet);
      if (packet.at(0) == 0xFF) {
        seeds_.push_back(slave_.Seed());
      }
      return outcome.answer ? Answer(*outcome.answer) : Silence();
    };
  }
  std::vector<Packet> Seeds() const {
    std::lock_guard lock(mutex_);
    return seeds_;
  }
  bool Connected() const {
    std::lock_guard lock(mutex_);
    return slave_.Connected();
  }

 private:
  const Sim::Config config_;
  Sim::FlashMemory memory_;
  Sim::XcpSlave slave_;
  mutable std::mutex mutex_;
  std::vector<Packet> seeds_;
};

// A slave that locks programming with seeds of `seedLength` bytes from a fixed generator, at MAX_CTO
// `maxCto`.
Sim::Config ProtectedConfig(std::uint8_t seedLength, std::uint8_t maxCto = 255,
                            Sim::KeyAlgorithm algorithm = Sim::KeyAlgorithm::Example) {
  Sim::Config config;
  config.maxCto = maxCto;
  config.protection = Sim::Protection{algorithm, seedLength, 21u};
  return config;
}

// The packets of a start that meets a seed of `seedLength` bytes at MAX_CTO `maxCto` and answers it with
// `key`: CONNECT, GET_STATUS, GET_SEED mode 0 and as many mode 1 as the rest needs, UNLOCK packets counting
// down the key bytes still to send; then PROGRAM_START where the key was right.
std::vector<std::string> UnlockingStart(std::size_t seedLength, const Packet& key, std::uint8_t maxCto,
                                        bool programStart) {
  const std::size_t perPacket = maxCto - 2u;
  std::vector<std::string> packets{"FF 00", "FD", "F8 00 10"};
  for (std::size_t got = perPacket; got < seedLength; got += perPacket) {
    packets.push_back("F8 01 10");
  }
  for (std::size_t sent = 0; sent < key.size(); sent += perPacket) {
    const std::size_t count = std::min(perPacket, key.size() - sent);
    Packet unlock(2 + count);
    unlock[0] = 0xF7;
    unlock[1] = static_cast<std::uint8_t>(key.size() - sent);
    std::copy_n(key.begin() + static_cast<std::ptrdiff_t>(sent), count, unlock.begin() + 2);
    packets.push_back(Hex(unlock));
  }
  if (programStart) {
    packets.push_back("D2");
  }
  return packets;
}

// What a key callback met, and the key it gives: the example algorithm's (the simulator's code of it), or
// `fixedKey` where that is set.
struct CallbackRecord {
  std::vector<Packet> seeds;
  std::vector<std::uint8_t> privileges;
  std::vector<std::uint8_t> keyRooms;  // *keyLength on entry
  Packet fixedKey;
  std::uint32_t result = 0;
};

uint32_t RecordingKeyCallback(void* context, uint8_t requestedPrivilege, uint8_t seedLength,
                              uint8_t const* seed, uint8_t* keyLength, uint8_t* key) {
  CallbackRecord& record = *static_cast<CallbackRecord*>(context);
  record.seeds.emplace_back(seed, seed + seedLength);
  record.privileges.push_back(requestedPrivilege);
  record.keyRooms.push_back(*keyLength);
  if (record.result != 0) {
    return record.result;
  }
  const Packet computed = record.fixedKey.empty() ? Sim::ExampleKey(record.seeds.back()) : record.fixedKey;
  std::copy(computed.begin(), computed.end(), key);
  *keyLength = static_cast<std::uint8_t>(computed.size());
  return 0;
}

t_blt_error_info LastErrorInfo() {
  t_blt_error_info info{};
  BltSessionGetLastErrorInfo(&info);
  return info;
}

// True while the library at `path` is loaded into this process.
bool LoadedIntoTheProcess(const std::string& path) {
#ifdef _WIN32
  wchar_t full[MAX_PATH];
  const std::wstring wide(path.begin(), path.end());
  if (::GetFullPathNameW(wide.c_str(), MAX_PATH, full, nullptr) == 0) {
    return false;
  }
  return ::GetModuleHandleW(full) != nullptr;
#else
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) {
    ::dlclose(handle);  // RTLD_NOLOAD counts a reference too
  }
  return handle != nullptr;
#endif
}

class SeedKey : public SessionFixture {
 protected:
  void TearDown() override {
    SessionFixture::TearDown();
    BltSessionSetKeyLibrary(nullptr);
    BltSessionSetKeyCallback(nullptr, nullptr);
  }
};

// The seed's and the key's lengths against MAX_CTO: one packet each, or several (GET_SEED mode 1, UNLOCK
// counting down).
struct SplitCase {
  const char* name;
  std::uint8_t seedLength;
  std::uint8_t maxCto;
};

void PrintTo(const SplitCase& split, std::ostream* out) {
  *out << split.name;
}

class SeedKeyUnlock : public SeedKey, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SeedKeyUnlock, ByTheExampleKeyLibrary) {
  SimulatedSlave slave(ProtectedConfig(GetParam().seedLength, GetParam().maxCto));
  PtyPeer peer(slave.Respond());
  settings_.seedKeyFile = kExampleKeyLibrary.c_str();
  ASSERT_EQ(Start(peer.SlavePath()), BLT_RESULT_OK) << LastError();
  ASSERT_EQ(slave.Seeds().size(), 1u);
  const Packet seed = slave.Seeds().front();
  EXPECT_EQ(seed.size(), GetParam().seedLength);
  EXPECT_EQ(Hex(peer.Packets()),
            UnlockingStart(GetParam().seedLength, Sim::ExampleKey(seed), GetParam().maxCto, true));
  EXPECT_EQ(LastErrorInfo().category, BLT_ERROR_NONE);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, SeedKeyUnlock,
    ::testing::Values(SplitCase{"ShortSeedAndKey", 4, 255}, SplitCase{"SeedOfOneByte", 1, 255},
                      SplitCase{"FillsOnePacketExactly", 6, 8}, SplitCase{"SplitInFourAtMaxCtoEight", 20, 8},
                      SplitCase{"LongestSeedAndKeyInTwo", 255, 255}),
    [](const ::testing::TestParamInfo<SplitCase>& caseInfo) { return caseInfo.param.name; });

TEST_F(SeedKey, AWrongKeyIsSentOnceAndFailsTheStartForGood) {
  SimulatedSlave slave(ProtectedConfig(20, 8, Sim::KeyAlgorithm::Reject));
  PtyPeer peer(slave.Respond());
  settings_.seedKeyFile = kExampleKeyLibrary.c_str();
  EXPECT_NE(Start(peer.SlavePath()), BLT_RESULT_OK);
  EXPECT_EQ(LastError(),
            "UNLOCK: the ECU refuses the key from key library " + kExampleKeyLibrary +
                " (error 0x25 ERR_ACCESS_LOCKED); no other key is sent, as ECUs count wrong keys "
                "and may lock themselves for good");
  const t_blt_error_info info = LastErrorInfo();
  EXPECT_EQ(info.category, BLT_ERROR_KEY_REFUSED);
  EXPECT_EQ(info.detail, 0x25u);
  // One GET_SEED sequence, one UNLOCK sequence, and nothing after: no second key, no new connect.
  ASSERT_EQ(slave.Seeds().size(), 1u);
  const std::vector<std::string> expected =
      UnlockingStart(20, Sim::ExampleKey(slave.Seeds().front()), 8, false);
  EXPECT_EQ(Hex(peer.Packets()), expected);
  EXPECT_FALSE(slave.Connected());
  EXPECT_TRUE(TestSupport::PortIsFree(peer.SlavePath()));
  BltSessionTerminate();
  EXPECT_EQ(peer.Packets().size(), expected.size());
}

// The callback unlocks two connects in a row, whose seeds differ: a key that does not depend on the seed
// could not pass both.
TEST_F(SeedKey, ByAKeyCallbackAgainstASeedThatChangesPerConnect) {
  SimulatedSlave slave(ProtectedConfig(8));
  PtyPeer peer(slave.Respond());
  CallbackRecord record;
  BltSessionSetKeyCallback(RecordingKeyCallback, &record);
  ASSERT_EQ(Start(peer.SlavePath()), BLT_RESULT_OK) << LastError();
  BltSessionStop();
  ASSERT_EQ(BltSessionStart(), BLT_RESULT_OK) << LastError();
  EXPECT_EQ(record.seeds, slave.Seeds());
  ASSERT_EQ(record.seeds.size(), 2u);
  EXPECT_NE(record.seeds[0], record.seeds[1]);
  EXPECT_EQ(record.privileges, (std::vector<std::uint8_t>{0x10, 0x10}));
  EXPECT_EQ(record.keyRooms, (std::vector<std::uint8_t>{255, 255}));
}

TEST_F(SeedKey, ALockedEcuWithoutAKeySourceFailsAfterGetStatus) {
  SimulatedSlave slave(ProtectedConfig(4));
  PtyPeer peer(slave.Respond());
  EXPECT_NE(Start(peer.SlavePath()), BLT_RESULT_OK);
  EXPECT_EQ(LastError(),
            "the ECU is locked: programming needs a key (GET_STATUS: PROTECTION 0x10), and no key source is "
            "given: name a key library (seedKeyFile, BltSessionSetKeyLibrary) or set a key callback "
            "(BltSessionSetKeyCallback)");
  EXPECT_EQ(LastErrorInfo().category, BLT_ERROR_ECU_LOCKED);
  EXPECT_EQ(Hex(peer.Packets()), (std::vector<std::string>{"FF 00", "FD"}));
  EXPECT_TRUE(TestSupport::PortIsFree(peer.SlavePath()));
}

TEST_F(SeedKey, AKeyLibraryIsLoadedAtTheStartAndReleasedAtTerminate) {
  SimulatedSlave slave(ProtectedConfig(4));
  PtyPeer peer(slave.Respond());
  ASSERT_EQ(BltSessionSetKeyLibrary(kExampleKeyLibrary.c_str()), BLT_RESULT_OK) << LastError();
  Init(peer.SlavePath());
  EXPECT_FALSE(LoadedIntoTheProcess(kExampleKeyLibrary));
  ASSERT_EQ(BltSessionStart(), BLT_RESULT_OK) << LastError();
  EXPECT_TRUE(LoadedIntoTheProcess(kExampleKeyLibrary));
  BltSessionStop();
  EXPECT_TRUE(LoadedIntoTheProcess(kExampleKeyLibrary));
  BltSessionTerminate();
  EXPECT_FALSE(LoadedIntoTheProcess(kExampleKeyLibrary));
}

// The settings' seedKeyFile comes first; of the process-wide sources the one set last holds, and NULL takes
// away only the source of its own kind.
TEST_F(SeedKey, TheSettingsLibraryComesFirstAndOneProcessWideSourceReplacesTheOther) {
  SimulatedSlave slave(ProtectedConfig(4));
  PtyPeer peer(slave.Respond());
  CallbackRecord record;
  const auto start = [&] {
    const std::uint32_t result = Start(peer.SlavePath());
    BltSessionStop();
    return result;
  };

  BltSessionSetKeyCallback(RecordingKeyCallback, &record);
  settings_.seedKeyFile = kExampleKeyLibrary.c_str();
  ASSERT_EQ(start(), BLT_RESULT_OK) << LastError();
  EXPECT_EQ(record.seeds.size(), 0u) << "the settings' library, not the callback";

  settings_.seedKeyFile = "";  // names no library, as NULL does
  ASSERT_EQ(start(), BLT_RESULT_OK) << LastError();
  EXPECT_EQ(record.seeds.size(), 1u);

  settings_.seedKeyFile = nullptr;
  ASSERT_EQ(BltSessionSetKeyLibrary(kExampleKeyLibrary.c_str()), BLT_RESULT_OK) << LastError();
  ASSERT_EQ(start(), BLT_RESULT_OK) << LastError();
  EXPECT_EQ(record.seeds.size(), 1u) << "the library replaced the callback";

  BltSessionSetKeyCallback(RecordingKeyCallback, &record);
  BltSessionSetKeyLibrary(nullptr);  // no library: the callback stays
  ASSERT_EQ(start(), BLT_RESULT_OK) << LastError();
  EXPECT_EQ(record.seeds.size(), 2u) << "the callback replaced the library";

  BltSessionSetKeyCallback(nullptr, nullptr);
  EXPECT_NE(start(), BLT_RESULT_OK);
  EXPECT_EQ(LastErrorInfo().category, BLT_ERROR_ECU_LOCKED);
}

// A key source that cannot give a key: the start fails with BLT_ERROR_KEY_LIBRARY and the source's reason. A
// library is loaded before the port is opened, so that its failures reach nothing on the line; a source
// that refuses the seed has seen it, and no UNLOCK follows.
struct SourceFailureCase {
  const char* name;
  const char* library;           // the settings' seedKeyFile; nullptr: the callback below
  std::uint32_t callbackResult;  // what the callback returns
  std::string error;             // after "key library PATH: " for a library
  std::uint32_t detail;
  std::size_t packets;
};

void PrintTo(const SourceFailureCase& failure, std::ostream* out) {
  *out << failure.name;
}

class KeySourceFailure : public SeedKey, public ::testing::WithParamInterface<SourceFailureCase> {};

TEST_P(KeySourceFailure, FailsTheStartWithTheSourcesReason) {
  SimulatedSlave slave(ProtectedConfig(4));
  PtyPeer peer(slave.Respond());
  CallbackRecord record;
  record.result = GetParam().callbackResult;
  std::string expected = GetParam().error;
  if (GetParam().library != nullptr) {
    settings_.seedKeyFile = GetParam().library;
    expected = "key library " + std::string(GetParam().library) + ": " + expected;
  } else {
    BltSessionSetKeyCallback(RecordingKeyCallback, &record);
  }
  EXPECT_NE(Start(peer.SlavePath()), BLT_RESULT_OK);
  EXPECT_EQ(LastError(), expected);
  const t_blt_error_info info = LastErrorInfo();
  EXPECT_EQ(info.category, BLT_ERROR_KEY_LIBRARY);
  EXPECT_EQ(info.detail, GetParam().detail);
  EXPECT_EQ(peer.Packets().size(), GetParam().packets);
  EXPECT_TRUE(TestSupport::PortIsFree(peer.SlavePath()));
}

#ifdef _WIN32
const std::string kNoSuchLibrary = "cannot be loaded: " + Win32::ErrorText(ERROR_MOD_NOT_FOUND);
#else
const std::string kNoSuchLibrary =
    "cannot be loaded: " MISSING_KEY_LIBRARY ": cannot open shared object file: No such file or directory";
#endif

INSTANTIATE_TEST_SUITE_P(
    Sources, KeySourceFailure,
    ::testing::Values(
        SourceFailureCase{"LibraryMissing", MISSING_KEY_LIBRARY, 0, kNoSuchLibrary, 0, 0},
        SourceFailureCase{"FunctionMissing", KEY_LIBRARY_NO_COMPUTE, 0,
                          "has no function XCP_ComputeKeyFromSeed (the ASAM seed-and-key interface: "
                          "XCP_GetAvailablePrivileges and XCP_ComputeKeyFromSeed)",
                          0, 0},
        SourceFailureCase{
            "NoProgrammingPrivilege", KEY_LIBRARY_NO_PGM, 0,
            "offers no key for programming: XCP_GetAvailablePrivileges gives 0x01 (PGM is 0x10)", 0, 0},
        SourceFailureCase{"PrivilegesRefused", KEY_LIBRARY_PRIVILEGES_FAIL, 0,
                          "XCP_GetAvailablePrivileges returns 1 (privilege not available)", 1, 0},
        SourceFailureCase{
            "LibraryRefusesTheSeed", KEY_LIBRARY_REFUSES_SEED, 0,
            "refuses the seed of 4 bytes: XCP_ComputeKeyFromSeed returns 2 (invalid seed length)", 2, 3},
        SourceFailureCase{"LibraryGivesAnEmptyKey", KEY_LIBRARY_EMPTY_KEY, 0,
                          "gives an empty key to the seed of 4 bytes", 0, 3},
        SourceFailureCase{"CallbackRefusesTheSeed", nullptr, 3,
                          "key callback: refuses the seed of 4 bytes: it returns 3 (key buffer too small)", 3,
                          3},
        SourceFailureCase{"CallbackAnswersAnUnknownCode", nullptr, 0x77,
                          "key callback: refuses the seed of 4 bytes: it returns 119", 0x77, 3}),
    [](const ::testing::TestParamInfo<SourceFailureCase>& caseInfo) { return caseInfo.param.name; });

#ifdef _WIN32
// A minimal PE32 DLL for x86 (headers and one empty section), as a 32-bit build of a key library is to a
// 64-bit program.
std::string Pe32Dll() {
  std::string image(0x400, '\0');
  const auto put16 = [&](std::size_t at, std::uint16_t value) {
    image[at] = static_cast<char>(value & 0xFF);
    image[at + 1] = static_cast<char>(value >> 8);
  };
  const auto put32 = [&](std::size_t at, std::uint32_t value) {
    put16(at, static_cast<std::uint16_t>(value & 0xFFFF));
    put16(at + 2, static_cast<std::uint16_t>(value >> 16));
  };
  put16(0x00, 0x5A4D);      // "MZ"
  put32(0x3C, 0x40);        // e_lfanew
  put32(0x40, 0x00004550);  // "PE\0\0"
  constexpr std::size_t kFile = 0x44;
  put16(kFile + 0, 0x014C);   // Machine: i386
  put16(kFile + 2, 1);        // one section
  put16(kFile + 16, 0xE0);    // SizeOfOptionalHeader of PE32
  put16(kFile + 18, 0x2102);  // executable, 32-bit machine, DLL
  constexpr std::size_t kOptional = kFile + 20;
  put16(kOptional + 0, 0x010B);       // PE32
  put32(kOptional + 28, 0x10000000);  // ImageBase
  put32(kOptional + 32, 0x1000);      // SectionAlignment
  put32(kOptional + 36, 0x200);       // FileAlignment
  put16(kOptional + 40, 5);           // operating system 5.1
  put16(kOptional + 42, 1);
  put16(kOptional + 48, 5);  // subsystem 5.1
  put16(kOptional + 50, 1);
  put32(kOptional + 56, 0x2000);    // SizeOfImage
  put32(kOptional + 60, 0x200);     // SizeOfHeaders
  put16(kOptional + 68, 2);         // Windows GUI
  put32(kOptional + 72, 0x100000);  // stack reserve, commit; heap reserve, commit
  put32(kOptional + 76, 0x1000);
  put32(kOptional + 80, 0x100000);
  put32(kOptional + 84, 0x1000);
  put32(kOptional + 92, 16);  // NumberOfRvaAndSizes
  constexpr std::size_t kSection = kOptional + 0xE0;
  image.replace(kSection, 5, ".text");
  put32(kSection + 8, 0x1000);             // VirtualSize
  put32(kSection + 12, 0x1000);            // VirtualAddress
  put32(kSection + 16, 0x200);             // SizeOfRawData
  put32(kSection + 20, 0x200);             // PointerToRawData
  put32(kSection + 36, 0x60000020);        // code, execute, read
  image[0x200] = static_cast<char>(0xC3);  // ret
  return image;
}

TEST_F(SeedKey, A32BitDllIsRefusedAsSuch) {
  const TestSupport::TempDir dir;
  const std::string library = dir.Write("key32.dll", Pe32Dll());
  SimulatedSlave slave(ProtectedConfig(4));
  PtyPeer peer(slave.Respond());
  settings_.seedKeyFile = library.c_str();
  EXPECT_NE(Start(peer.SlavePath()), BLT_RESULT_OK);
  EXPECT_EQ(LastError(),
            "key library " + library +
                ": cannot be loaded: it is a 32-bit DLL; this program is 64-bit and needs a 64-bit "
                "build of the key library");
  const t_blt_error_info info = LastErrorInfo();
  EXPECT_EQ(info.category, BLT_ERROR_KEY_LIBRARY);
  EXPECT_EQ(info.systemCode, ERROR_BAD_EXE_FORMAT);
  EXPECT_TRUE(peer.Packets().empty());
}
#else
// POSIX: dlopen would search for a name without a slash; the library takes paths only, and says so both
// where the name is set and where a start meets it in the settings.
TEST_F(SeedKey, ANameWithoutASlashIsRefusedAsNoPath) {
  const std::string reason =
      "key library 'libexample_seedkey.so': a name without a slash is searched for in the system's folders, "
      "not "
      "loaded from a path: give its path, as in ./libexample_seedkey.so";
  CallbackRecord record;
  BltSessionSetKeyCallback(RecordingKeyCallback, &record);
  EXPECT_EQ(BltSessionSetKeyLibrary("libexample_seedkey.so"), BLT_RESULT_ERROR_GENERIC);
  EXPECT_EQ(LastError(), "BltSessionSetKeyLibrary: " + reason);
  EXPECT_EQ(LastErrorInfo().category, BLT_ERROR_KEY_LIBRARY);

  SimulatedSlave slave(ProtectedConfig(4));
  PtyPeer peer(slave.Respond());
  ASSERT_EQ(Start(peer.SlavePath()), BLT_RESULT_OK) << "the callback is still the source: " << LastError();
  EXPECT_EQ(record.seeds.size(), 1u);
  BltSessionStop();

  settings_.seedKeyFile = "libexample_seedkey.so";
  const std::size_t sent = peer.Packets().size();
  EXPECT_NE(BltSessionStart(), BLT_RESULT_OK);
  EXPECT_EQ(LastError(), reason);
  EXPECT_EQ(LastErrorInfo().category, BLT_ERROR_KEY_LIBRARY);
  EXPECT_EQ(peer.Packets().size(), sent);

  // A path is taken, and the call's success empties the last error, as every call with a result does.
  EXPECT_EQ(BltSessionSetKeyLibrary(kExampleKeyLibrary.c_str()), BLT_RESULT_OK);
  EXPECT_EQ(LastError(), "");
}
#endif

// The master's side of answers that a simulator does not give: each against a scripted locked slave whose
// GET_SEED and UNLOCK answers are the case's, with a key callback that gives 11 22 whatever the seed.
struct ScriptedUnlockCase {
  const char* name;
  std::uint8_t maxCto;
  std::vector<Reply> seedAnswers;  // to the GET_SEEDs in turn
  Reply unlockAnswer;
  std::string error;  // empty: the start succeeds
  bool keyRefused;    // the category is BLT_ERROR_KEY_REFUSED
  std::vector<std::string> packets;
};

void PrintTo(const ScriptedUnlockCase& scripted, std::ostream* out) {
  *out << scripted.name;
}

class ScriptedUnlock : public SeedKey, public ::testing::WithParamInterface<ScriptedUnlockCase> {};

TEST_P(ScriptedUnlock, IsHandledAsTheCaseSays) {
  const ScriptedUnlockCase& scripted = GetParam();
  SlaveModel model;
  model.protection = 0x10;
  model.maxCto = scripted.maxCto;
  std::size_t seedAnswers = 0;
  PtyPeer peer([&](const Packet& packet, std::size_t) {
    if (packet.at(0) == 0xF8) {
      return scripted.seedAnswers.at(std::min(seedAnswers++, scripted.seedAnswers.size() - 1));
    }
    return packet.at(0) == 0xF7 ? scripted.unlockAnswer : model.Respond(packet);
  });
  CallbackRecord record;
  record.fixedKey = {0x11, 0x22};
  BltSessionSetKeyCallback(RecordingKeyCallback, &record);
  const std::uint32_t result = Start(peer.SlavePath());
  EXPECT_EQ(result == BLT_RESULT_OK, scripted.error.empty());
  EXPECT_EQ(LastError(), scripted.error);
  EXPECT_EQ(LastErrorInfo().category == BLT_ERROR_KEY_REFUSED, scripted.keyRefused);
  EXPECT_EQ(Hex(peer.Packets()), scripted.packets);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ScriptedUnlock,
    ::testing::Values(
        ScriptedUnlockCase{"SeedOfNoBytesNeedsNoKey",
                           255,
                           {Answer({0xFF, 0x00})},
                           Positive(),
                           "",
                           false,
                           {"FF 00", "FD", "F8 00 10", "D2"}},
        ScriptedUnlockCase{
            "StillLockedAfterTheLastUnlock",
            255,
            {Answer({0xFF, 0x02, 0xA1, 0xA2})},
            Answer({0xFF, 0x10}),
            "UNLOCK: programming is still locked after the key from key callback (PROTECTION 0x10)",
            true,
            {"FF 00", "FD", "F8 00 10", "F7 02 11 22"}},
        ScriptedUnlockCase{"UnlockRefusedOtherwise",
                           255,
                           {Answer({0xFF, 0x02, 0xA1, 0xA2})},
                           Error(0x29),
                           "UNLOCK: error 0x29 ERR_SEQUENCE",
                           false,
                           {"FF 00", "FD", "F8 00 10", "F7 02 11 22"}},
        ScriptedUnlockCase{"UnlockAnswerTooLong",
                           255,
                           {Answer({0xFF, 0x02, 0xA1, 0xA2})},
                           Answer({0xFF, 0x00, 0x00}),
                           "UNLOCK: answer of 3 bytes is too long (2 expected)",
                           false,
                           {"FF 00", "FD", "F8 00 10", "F7 02 11 22"}},
        ScriptedUnlockCase{"SeedAnswerShorterThanItsLength",
                           255,
                           {Answer({0xFF, 0x04, 0xA1, 0xA2, 0xA3})},
                           Positive(),
                           "GET_SEED (mode 0): answer of 5 bytes is too short (6 expected)",
                           false,
                           {"FF 00", "FD", "F8 00 10"}},
        ScriptedUnlockCase{"RestOfTheSeedMiscounted",
                           8,
                           {Answer({0xFF, 0x0A, 1, 2, 3, 4, 5, 6}), Answer({0xFF, 0x05, 7, 8, 9, 10, 11})},
                           Positive(),
                           "GET_SEED (mode 1): the ECU tells 5 bytes of seed still to come, 4 expected",
                           false,
                           {"FF 00", "FD", "F8 00 10", "F8 01 10"}},
        ScriptedUnlockCase{"GetSeedUnknown",
                           255,
                           {Error(0x20)},
                           Positive(),
                           "GET_SEED (mode 0): error 0x20 ERR_CMD_UNKNOWN",
                           false,
                           {"FF 00", "FD", "F8 00 10"}}),
    [](const ::testing::TestParamInfo<ScriptedUnlockCase>& caseInfo) { return caseInfo.param.name; });

}  // namespace
}  // namespace SessionTest
