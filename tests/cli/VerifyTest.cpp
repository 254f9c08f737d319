// nativeflash verifies what it wrote: a flipped bit is caught and located on every kind of slave (an ECU that
// sums additively is read back, strongly), two errors that cancel in an additive sum are never "verified",
// an ECU that cannot be verified fails naming --no-verify (or --verify checksum, where an additive sum is all
// it offers), a bootloader's own checksum word is told apart from a single byte that a line error flipped and
// can be left out, and the end of programming refused is a failure even without verify.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "EcuSimulator.h"
#include "FaultText.h"
#include "HexText.h"
#include "TempDir.h"
#include "TestData.h"
#include "ToolFiles.h"
#include "ToolProcess.h"

namespace CliTest {
namespace {

using TestSupport::ChildResult;
using TestSupport::RunChild;

using Common::Hex32;

// The addresses where the simulated ECU's memory differs from the example firmware.
std::vector<std::uint32_t> Differences(const Sim::EcuSimulator& ecu) {
  // One entry per differing byte, in the order of the segments and rising within each; an empty
  // result means that the simulated ECU holds the whole file.
  std::vector<std::uint32_t> addresses;
  for (const FileSegment& segment : LoadSegments(kDemoFirmware)) {
    // The memory is taken straight from the simulator object, not over the port, so what
    // nativeflash reports about its own work has no part in the comparison.
    const std::vector<std::uint8_t> memory =
        ecu.ReadMemory(segment.address, static_cast<std::uint32_t>(segment.data.size()));
    for (std::size_t i = 0; i < memory.size(); ++i) {
      if (memory[i] != segment.data[i]) {
        // The index counts from the segment's start, so it is added to the segment's address:
        // index 0x6FD in a segment at 0x08004000 gives 0x080046FD.
        addresses.push_back(segment.address + static_cast<std::uint32_t>(i));
      }
    }
  }
  return addresses;
}

// Runs against nativeflash's built-in simulator, so the memory cannot be inspected from here: the
// address in the error text is the evidence, and it has to be worked out by hand.
TEST(Verify, AFlippedBitIsCaughtAndLocated) {
  // The command of the issue, as a user types it: paced, CRC_32, the 7th PROGRAM_MAX's last byte flipped.
  const ChildResult result =
      RunChild(kNativeflash, {"--simulate", "--sim-fault", "flip:PROGRAM_MAX#7", kDemoFirmware});
  ASSERT_TRUE(result.exited) << Describe(result);
  EXPECT_EQ(result.exitCode, 1) << Describe(result);
  // 7th PROGRAM_MAX: the 7th 256-byte block (PROGRAM_MAX of 254 bytes, PROGRAM of 2), its 254th byte.
  EXPECT_TRUE(Contains(result.err, "nativeflash: verifying " + kDemoFirmware + " failed: ")) << result.err;
  // Six full blocks come before it, 6 * 256 = 0x600, and the 254th byte has offset 253 = 0xFD, so
  // the flipped byte is at 0x08004000 + 0x6FD = 0x080046FD. The values after "expected" are left
  // open.
  EXPECT_TRUE(Contains(result.err, "verify at 0x080046FD: expected ")) << result.err;
  // Neither success text may reach standard output: a script that looks for "flashed" or
  // "verified" must not find it after a failed verify.
  EXPECT_FALSE(Contains(result.out, "flashed ")) << result.out;
  EXPECT_FALSE(Contains(result.out, "verified")) << result.out;
}

// One kind of slave: how a clean flash is verified, and a fault that corrupts one programmed byte. An ECU
// that sums additively (ADD_*) is read back: the library verifies strongly by default.
struct SlaveCase {
  // Also the suffix of the test's name, so it must be unique in the list and hold only letters,
  // digits and underscores, as GoogleTest requires.
  const char* name;
  // A plain function pointer: the lambdas in the list convert to it because they capture nothing,
  // and one with a capture would not compile.
  void (*configure)(Sim::Config&);
  // Names the method as well as the success, so a slave that silently falls back from its checksum
  // to reading back fails the test.
  const char* verifiedBy;  // in the result line of a clean flash
  // In the syntax of --sim-fault; the number after # counts commands of that kind from 1.
  const char* flip;        // a fault that flips one programmed bit
};

// GoogleTest finds this by overload lookup when it prints the parameter; without it a failure
// would show the raw bytes of the struct, pointers included.
void PrintTo(const SlaveCase& slave, std::ostream* os) {
  *os << slave.name;
}

class SlaveVariant : public testing::TestWithParam<SlaveCase> {};

// The simulator lives in the test process and nativeflash reaches it through --port, so its memory
// is still there to compare once the child has ended.
TEST_P(SlaveVariant, VerifiesACleanFlash) {
  Sim::Config config;
  // The case changes a default configuration before the simulator is built from it; the Crc32 case
  // changes nothing and so covers the defaults.
  GetParam().configure(config);
  Sim::EcuSimulator ecu(config);
  ecu.Start();
  const ChildResult result = RunChild(kNativeflash, {"--port", ecu.SlavePath(), kDemoFirmware});
  ASSERT_TRUE(result.exited) << Describe(result);
  EXPECT_EQ(result.exitCode, 0) << Describe(result);
  // The size is that of the file, 80 blocks of 256 bytes, and stays the same however small the
  // packets of the slave are.
  EXPECT_TRUE(Contains(result.out, "flashed " + kDemoFirmware + ": 2 segments, 20480 bytes in "))
      << result.out;
  EXPECT_TRUE(Contains(result.out, std::string(", verified ") + GetParam().verifiedBy + " in "))
      << result.out;
  // The independent check: a tool that reported success without having written everything would
  // pass the texts above and fail here.
  EXPECT_TRUE(Differences(ecu).empty());
}

// The same slaves as above, now with one bit damaged on its way into memory. It shows that the
// verify method of each slave both notices the damage and can narrow it down to an address, which
// a checksum over a block does not give by itself.
TEST_P(SlaveVariant, CatchesAndLocatesAFlippedBit) {
  Sim::Config config;
  GetParam().configure(config);
  std::string error;
  // The text goes through the simulator's own parser; a typing error in the list stops the test
  // here with the parser's reason instead of running without a fault.
  const std::optional<Sim::Fault> fault = Sim::ParseFault(GetParam().flip, error);
  ASSERT_TRUE(fault.has_value()) << error;
  config.faults.push_back(*fault);
  Sim::EcuSimulator ecu(config);
  ecu.Start();
  const ChildResult result = RunChild(kNativeflash, {"--port", ecu.SlavePath(), kDemoFirmware});
  ASSERT_TRUE(result.exited) << Describe(result);
  EXPECT_EQ(result.exitCode, 1) << Describe(result);
  const std::vector<std::uint32_t> differences = Differences(ecu);
  // Must be an ASSERT, as differences[0] is read below. It also proves that the fault really
  // struck: a command number beyond the last one sent would leave no difference.
  ASSERT_EQ(differences.size(), 1u) << "the fault corrupts one byte";
  EXPECT_TRUE(Contains(result.err, "nativeflash: verifying " + kDemoFirmware + " failed: ")) << result.err;
  // The expected address comes from the simulator's memory, not from a table, because the byte
  // that a command number hits depends on the packet size, which differs between the slaves.
  EXPECT_TRUE(Contains(result.err, "verify at " + Hex32(differences[0]) + ": expected ")) << result.err;
  EXPECT_FALSE(Contains(result.out, "flashed ")) << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, SlaveVariant,
    testing::Values(SlaveCase{"Crc32", [](Sim::Config&) {}, "by CRC_32 checksum", "flip:PROGRAM_MAX#7"},
                    SlaveCase{"Add11", [](Sim::Config& c) { c.checksumType = Sim::ChecksumType::Add11; },
                              "by reading back 20480 bytes", "flip:PROGRAM_MAX#3"},
                    SlaveCase{"Add12", [](Sim::Config& c) { c.checksumType = Sim::ChecksumType::Add12; },
                              "by reading back 20480 bytes", "flip:PROGRAM_MAX#3"},
                    SlaveCase{"Add14", [](Sim::Config& c) { c.checksumType = Sim::ChecksumType::Add14; },
                              "by reading back 20480 bytes", "flip:PROGRAM_MAX#3"},
                    SlaveCase{"Add22", [](Sim::Config& c) { c.checksumType = Sim::ChecksumType::Add22; },
                              "by reading back 20480 bytes", "flip:PROGRAM_MAX#3"},
                    SlaveCase{"Add24", [](Sim::Config& c) { c.checksumType = Sim::ChecksumType::Add24; },
                              "by reading back 20480 bytes", "flip:PROGRAM_MAX#3"},
                    SlaveCase{"Add44", [](Sim::Config& c) { c.checksumType = Sim::ChecksumType::Add44; },
                              "by reading back 20480 bytes", "flip:PROGRAM_MAX#3"},
                    SlaveCase{"Crc16", [](Sim::Config& c) { c.checksumType = Sim::ChecksumType::Crc16; },
                              "by CRC_16 checksum", "flip:PROGRAM_MAX#3"},
                    SlaveCase{"Crc16Citt",
                              [](Sim::Config& c) { c.checksumType = Sim::ChecksumType::Crc16Citt; },
                              "by CRC_16_CITT checksum", "flip:PROGRAM_MAX#3"},
                    SlaveCase{"UserDefinedIsReadBack",
                              [](Sim::Config& c) { c.checksumType = Sim::ChecksumType::UserDefined; },
                              "by reading back 20480 bytes", "flip:PROGRAM_MAX#3"},
                    SlaveCase{"NoChecksumIsReadBack",
                              [](Sim::Config& c) { c.checksumType = Sim::ChecksumType::None; },
                              "by reading back 20480 bytes", "flip:PROGRAM_MAX#70"},
                    SlaveCase{"SmallChecksumBlocks", [](Sim::Config& c) { c.checksumMaxBlock = 0x300; },
                              "by CRC_32 checksum", "flip:PROGRAM_MAX#40"},
                    SlaveCase{"MaxCto8",
                              [](Sim::Config& c) {
                                c.maxCto = 8;
                                c.checksumType = Sim::ChecksumType::None;
                              },
                              "by reading back 20480 bytes", "flip:PROGRAM_MAX#7"},
                    SlaveCase{"MaxCto8WithChecksum", [](Sim::Config& c) { c.maxCto = 8; },
                              "by CRC_32 checksum", "flip:PROGRAM_MAX#1000"},
                    SlaveCase{"BigEndian",
                              [](Sim::Config& c) {
                                c.bigEndian = true;
                                c.checksumType = Sim::ChecksumType::Add44;
                              },
                              "by reading back 20480 bytes", "flip:PROGRAM_MAX#7"},
                    SlaveCase{"NoProgramMax", [](Sim::Config& c) { c.programMax = false; },
                              "by CRC_32 checksum", "flip:PROGRAM#9"}),
    [](const testing::TestParamInfo<SlaveCase>& param) { return param.param.name; });

TEST(Verify, ASingleFlippedBitGetsNoSkipAdvice) {
  // One byte of a word differs: a line error, not a bootloader's checksum word, whatever the word.
  const ChildResult result = RunChild(
      kNativeflash, {"--simulate", "--sim-baud", "0", "--sim-fault", "flip:PROGRAM_MAX#7", kDemoFirmware});
  EXPECT_EQ(result.exitCode, 1) << Describe(result);
  EXPECT_TRUE(Contains(result.err,
                       "differs from the file in a single byte, at 0x080046FD: likely a transmission "
                       "error: flash again (verify at 0x080046FD: expected 0x70, read 0x71)"))
      << result.err;
  EXPECT_FALSE(Contains(result.err, "--verify-skip")) << result.err;
}

// An ECU that sums additively and cannot be read back: by default it cannot be verified; --verify checksum
// accepts the sum and says the check was weak.
TEST(Verify, AnAdditiveSumAloneIsNoVerifyUnlessAskedFor) {
  const std::vector<std::string> additiveOnly{"--simulate",     "--sim-baud", "0",
                                              "--sim-checksum", "ADD_11",     "--sim-no-upload"};
  std::vector<std::string> args = additiveOnly;
  args.push_back(kDemoFirmware);
  const ChildResult strong = RunChild(kNativeflash, args);
  EXPECT_EQ(strong.exitCode, 1) << Describe(strong);
  EXPECT_TRUE(Contains(strong.err, "checked by ADD_11 checksum only: errors that cancel are not caught"))
      << strong.err;
  EXPECT_TRUE(Contains(strong.err, "--verify checksum")) << strong.err;
  EXPECT_FALSE(Contains(strong.out, "verified by")) << strong.out;

  args = additiveOnly;
  args.insert(args.end(), {"--verify", "checksum", kDemoFirmware});
  const ChildResult weak = RunChild(kNativeflash, args);
  EXPECT_EQ(weak.exitCode, 0) << Describe(weak);
  EXPECT_TRUE(Contains(weak.out, ", checked by ADD_11 checksum (weak) in ")) << weak.out;
  EXPECT_FALSE(Contains(weak.out, ", verified by")) << weak.out;
}

// A bit set in one byte and the same bit cleared in another: an additive sum stays as it was. The default
// verify reads such an ECU back (or refuses it) and never says "verified" for that memory.
TEST(Verify, TwoErrorsThatCancelInAnAdditiveSumAreNeverVerified) {
  constexpr std::uint32_t kBase = 0x08004000;
  std::vector<std::uint8_t> image = TestSupport::Pattern(1024);
  image[0x10] |= 0x01;   // A: bit 0 set, in the first 256-byte block (its PROGRAM_MAX's byte 2 + 0x10)
  image[0x114] &= 0xFE;  // B: bit 0 clear, in the second block, at the same offset modulo 4
  TestSupport::TempDir dir;
  const std::string file = dir.Write("pair.srec", TestSupport::SRecordFile(kBase, image));
  for (const char* checksum : {"ADD_11", "ADD_12", "ADD_14", "ADD_22", "ADD_24", "ADD_44"}) {
    SCOPED_TRACE(checksum);
    const ChildResult result =
        RunChild(kNativeflash, {"--simulate", "--sim-baud", "0", "--sim-checksum", checksum, "--sim-fault",
                                "flip:PROGRAM_MAX@0x08004010:18.0", "--sim-fault",
                                "flip:PROGRAM_MAX@0x08004114:22.0", file});
    EXPECT_NE(result.exitCode, 0) << Describe(result);
    EXPECT_FALSE(Contains(result.out, "verified by")) << result.out;
    EXPECT_TRUE(Contains(result.err, "nativeflash: verifying " + file + " failed: ")) << result.err;
  }
}

// Two runs against the same kind of ECU: by default it is a failure that names the way out, and
// with that way out taken the flash succeeds.
TEST(Verify, AnEcuThatRefusesReadsWhileProgrammingCannotBeVerified) {
  const ChildResult refused = RunChild(
      kNativeflash, {"--simulate", "--sim-baud", "0", "--sim-refuse-reads-while-programming", kDemoFirmware});
  ASSERT_TRUE(refused.exited) << Describe(refused);
  EXPECT_EQ(refused.exitCode, 1) << Describe(refused);
  // A wording of its own, apart from the "verify at" of a real difference: nothing was found
  // wrong, the check was impossible.
  EXPECT_TRUE(Contains(refused.err,
                       "nativeflash: verifying " + kDemoFirmware + " failed: the ECU cannot be verified: "))
      << refused.err;
  EXPECT_TRUE(Contains(refused.err, "--no-verify")) << refused.err;
  const std::vector<std::string> lines = Lines(refused.err);
  // rfind with position 0 matches only at the start of the line, so this counts lines that begin
  // with the tool's name; log lines of another form do not count.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.rfind("nativeflash: ", 0) == 0; }),
            1)
      << "one failure line\n"
      << refused.err;

  // The same command plus --no-verify, so the option alone makes the difference between exit code
  // 1 and 0.
  const ChildResult unverified =
      RunChild(kNativeflash, {"--simulate", "--sim-baud", "0", "--sim-refuse-reads-while-programming",
                              "--no-verify", kDemoFirmware});
  EXPECT_EQ(unverified.exitCode, 0) << Describe(unverified);
  EXPECT_TRUE(Contains(unverified.out, "flashed " + kDemoFirmware + ": 2 segments, 20480 bytes in "))
      << unverified.out;
  // The line break is part of the text: the result line must end here, with no verify method after
  // it.
  EXPECT_TRUE(Contains(unverified.out, " s, not verified\n")) << unverified.out;
  // Printed for the simulation and not by the verify step, so it appears in spite of --no-verify
  // and shows that the unverified flash was complete.
  EXPECT_TRUE(Contains(unverified.out, "verified: the simulated ECU's memory equals ")) << unverified.out;
}

// Both ways to verify are closed, the checksum and the upload that reading back needs; unlike the
// ECU above, this one lacks them altogether.
TEST(Verify, AnEcuWithNeitherChecksumNorUploadCannotBeVerified) {
  const ChildResult result = RunChild(kNativeflash, {"--simulate", "--sim-baud", "0", "--sim-checksum",
                                                     "none", "--sim-no-upload", kDemoFirmware});
  EXPECT_EQ(result.exitCode, 1) << Describe(result);
  EXPECT_TRUE(Contains(result.err, "failed: the ECU cannot be verified: ")) << result.err;
  EXPECT_TRUE(Contains(result.err, "pass --no-verify to flash it without verifying")) << result.err;
}

// The simulated bootloader writes its own word at 0x08004188, in the application's vector table.
const std::vector<std::string> kSignatureRun{"--simulate", "--sim-baud", "0", "--sim-signature-at",
                                             "0x08004188"};

// The first list is taken by value, so kSignatureRun stays unchanged for the next test. The
// additions go to the end, which keeps the firmware file the last argument.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The hint must be ready to paste: the address of the word and its length, 4 bytes for 32 bits, in
// the ADDR:LEN form that --verify-skip takes.
TEST(Verify, ABootloadersOwnWordIsToldApartWithTheOptionToPass) {
  const ChildResult result = RunChild(kNativeflash, With(kSignatureRun, {kDemoFirmware}));
  EXPECT_EQ(result.exitCode, 1) << Describe(result);
  // The last address is cut before its final digit on purpose: which of the four bytes from
  // 0x08004188 to 0x0800418B differs first depends on the word written, and all four share this
  // beginning.
  EXPECT_TRUE(
      Contains(result.err, "nativeflash: verifying " + kDemoFirmware +
                               " failed: the ECU's memory differs only in the 32-bit word at 0x08004188: "
                               "if the bootloader writes its checksum there, pass --verify-skip "
                               "0x08004188:4 (verify at 0x0800418"))
      << result.err;
}

// Takes the advice of the test above literally and expects it to work.
TEST(Verify, ABootloadersOwnWordLeftOutByTheOptionPasses) {
  const ChildResult result =
      RunChild(kNativeflash, With(kSignatureRun, {"--verify-skip", "0x08004188:4", kDemoFirmware}));
  EXPECT_EQ(result.exitCode, 0) << Describe(result);
  EXPECT_TRUE(Contains(result.out, ", verified by CRC_32 checksum in ")) << result.out;
  // The result line has to own up to the gap, so that "verified" is not read as covering all 20480
  // bytes.
  EXPECT_TRUE(Contains(result.out, " (4 bytes left out by --verify-skip)\n")) << result.out;
  // The simulation's own comparison leaves out the same word, or it would report the bootloader's
  // value as a difference.
  EXPECT_TRUE(Contains(result.out, "verified: the simulated ECU's memory equals " + kDemoFirmware +
                                       " (2 segments, 20480 bytes; its own word at 0x08004188 left out)"))
      << result.out;
}

TEST(Verify, ABootloadersOwnWordLeftOutByTheEnvironmentPasses) {
  ToolProcess process;
  // Two ranges joined by a comma: 16 + 4 = 20 bytes left out. Only the second covers a difference;
  // the first shows that the list is read to its end and summed.
  process.environment = {"NATIVEFLASH_VERIFY_SKIP=0x08010000:16,0x08004188:4"};
  const ChildResult result = RunTool(With(kSignatureRun, {kDemoFirmware}), process);
  EXPECT_EQ(result.exitCode, 0) << Describe(result);
  EXPECT_TRUE(Contains(result.out, " (20 bytes left out by --verify-skip)\n")) << result.out;
}

TEST(Verify, TheSkipEnvironmentBesideNoVerifyFlashesEveryEcu) {
  ToolProcess process;
  // A skip list that stays set in a user's environment must not clash with --no-verify, where
  // there is nothing to skip, and that has to hold for both ECUs of the run.
  process.environment = {"NATIVEFLASH_VERIFY_SKIP=0x08004188:4"};
  const ChildResult result =
      RunTool({"--simulate=2", "--sim-baud", "0", "--no-verify", kDemoFirmware}, process);
  EXPECT_EQ(result.exitCode, 0) << Describe(result);
  EXPECT_TRUE(Contains(result.out, "2 of 2 ECUs flashed")) << result.out;
}

TEST(Verify, AMalformedSkipEnvironmentIsBadUsage) {
  ToolProcess process;
  // An address without ":LEN".
  process.environment = {"NATIVEFLASH_VERIFY_SKIP=0x08004188"};
  const ChildResult result = RunTool({"--simulate", kDemoFirmware}, process);
  // 2 stands for bad usage, apart from the 1 of a flash that failed. The message names the
  // variable, since the user typed no such option on this command line.
  EXPECT_EQ(result.exitCode, 2) << Describe(result);
  EXPECT_TRUE(Contains(result.err, "NATIVEFLASH_VERIFY_SKIP: '0x08004188' is not ADDR:LEN")) << result.err;
}

TEST(Verify, ASkipOfEveryByteFromTheEnvironmentIsRefusedEvenQuietly) {
  // A verify of nothing is no verify: before, -q printed nothing and the exit status said flashed.
  ToolProcess process;
  process.environment = {"NATIVEFLASH_VERIFY_SKIP=0:0xFFFFFFFF"};
  const ChildResult result = RunTool({"-q", "--simulate", "--sim-baud", "0", kDemoFirmware}, process);
  EXPECT_EQ(result.exitCode, 2) << Describe(result);
  EXPECT_TRUE(Contains(result.err, "the skip ranges leave no byte of the image to verify")) << result.err;
  EXPECT_TRUE(result.out.empty()) << result.out;
}

TEST(Verify, AnotherDifferenceBesideTheWordIsNoOneWordDifference) {
  // The bootloader's word and a flipped byte in the calibration segment.
  const ChildResult result = RunChild(
      kNativeflash, With(kSignatureRun, {"--sim-fault", "flip:PROGRAM_MAX@0x08010100", kDemoFirmware}));
  EXPECT_EQ(result.exitCode, 1) << Describe(result);
  // The first difference is reported, and 0x08004188 lies below 0x08010100. The last digit is left
  // open, as it depends on the word written.
  EXPECT_TRUE(Contains(result.err, "failed: the ECU's memory differs from the file (verify at 0x0800418"))
      << result.err;
  // Skipping the word would not make this flash pass, so suggesting it would draw attention away
  // from the real damage.
  EXPECT_FALSE(Contains(result.err, "--verify-skip")) << result.err;
}

// Stop results: the end of programming refused fails, the reset refused warns.
TEST(Verify, EndOfProgrammingRefusedWithoutVerifyFails) {
  // The demo takes 80 blocks of 256 bytes, each ending in a PROGRAM: the 81st PROGRAM ends the sequence.
  const ChildResult result =
      RunChild(kNativeflash, {"--simulate", "--sim-baud", "0", "--no-verify", "--sim-fault",
                              "error:PROGRAM#81:VERIFY", kDemoFirmware});
  // --no-verify switches off the comparison, not the ECU's own verdict: 80 * 256 = 20480 bytes
  // were accepted, but the closing PROGRAM was not.
  EXPECT_EQ(result.exitCode, 1) << Describe(result);
  EXPECT_TRUE(Contains(result.err, "nativeflash: ending the programming of " + kDemoFirmware +
                                       " failed: the ECU refused the end of programming; its flash may be "
                                       "incomplete ("))
      << result.err;
  // The ECU's error code has to come through to the user by name.
  EXPECT_TRUE(Contains(result.err, "ERR_VERIFY")) << result.err;
  EXPECT_FALSE(Contains(result.out, "flashed ")) << result.out;
}

// The same fault without --no-verify: the refusal is then reported as a failed verify, not under
// "ending the programming".
TEST(Verify, EndOfProgrammingRefusedFailsTheVerify) {
  const ChildResult result = RunChild(kNativeflash, {"--simulate", "--sim-baud", "0", "--sim-fault",
                                                     "error:PROGRAM#81:VERIFY", kDemoFirmware});
  EXPECT_EQ(result.exitCode, 1) << Describe(result);
  EXPECT_TRUE(Contains(result.err, "nativeflash: verifying " + kDemoFirmware + " failed: ")) << result.err;
  EXPECT_TRUE(Contains(result.err, "ERR_VERIFY")) << result.err;
}

TEST(Verify, ResetRefusedIsAWarning) {
  const ChildResult result = RunChild(
      kNativeflash, {"--simulate", "--sim-baud", "0", "--sim-fault", "error:PROGRAM_RESET", kDemoFirmware});
  // By the time of the reset the flash is written and verified, so a refusal costs a warning on
  // standard error and leaves the exit code at 0.
  EXPECT_EQ(result.exitCode, 0) << Describe(result);
  EXPECT_TRUE(
      Contains(result.err,
               "nativeflash: warning: the ECU answered the reset with an error; it may still be in its "
               "bootloader ("))
      << result.err;
  EXPECT_TRUE(Contains(result.out, ", verified by CRC_32 checksum in ")) << result.out;
}

}  // namespace
}  // namespace CliTest
