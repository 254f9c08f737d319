// The command log (Config::commandLog, ecusim --command-log): one line per command received, as it comes,
// with its name and its fields decoded in the slave's byte order.
#include <gtest/gtest.h>

#include <string>

#include "CommandLog.h"
#include "Files.h"
#include "SimFixture.h"
#include "TempDir.h"

namespace SimTest {
namespace {

struct LineCase {
  Bytes packet;
  bool bigEndian;
  const char* line;
};

const LineCase kLines[] = {
    {{0xFF, 0x00}, false, "CONNECT mode=0x00"},
    {{0xFE}, false, "DISCONNECT"},
    {{0xFD}, false, "GET_STATUS"},
    {{0xFC}, false, "SYNCH"},
    {{0xF6, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x08}, false, "SET_MTA address=0x08004000 ext=0x00"},
    {{0xF6, 0x00, 0x00, 0x01, 0x08, 0x00, 0x40, 0x00}, true, "SET_MTA address=0x08004000 ext=0x01"},
    {{0xF5, 0xFE}, false, "UPLOAD n=254"},
    {{0xF3, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, false, "BUILD_CHECKSUM size=0x00010000"},
    {{0xF3, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, true, "BUILD_CHECKSUM size=0x00000100"},
    {{0xD2}, false, "PROGRAM_START"},
    {{0xD1, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00}, false, "PROGRAM_CLEAR mode=0x00 range=0x00004000"},
    {{0xD0, 0x02, 0xAA, 0xBB}, false, "PROGRAM n=2"},
    {{0xD0, 0x00}, false, "PROGRAM n=0 (end of programming)"},
    {{0xCF}, false, "PROGRAM_RESET"},
    {{0xC9, 1, 2, 3, 4, 5, 6, 7}, false, "PROGRAM_MAX n=7"},
    {{0xF8, 0x00, 0x10}, false, "GET_SEED mode=0 resource=0x10"},
    {{0xF8, 0x01}, false, "GET_SEED (2 bytes, too short)"},
    {{0xF7, 0x06, 1, 2, 3, 4, 5, 6}, false, "UNLOCK length=6 key bytes=6"},
    {{0xF1, 0x00}, false, "command 0xF1 (2 bytes)"},
    {{0x42}, false, "command 0x42 (1 byte)"},
    {{0xF6, 0x00, 0x00}, false, "SET_MTA (3 bytes, too short)"},
    {{0xFF}, false, "CONNECT (1 byte, too short)"},
};

TEST(CommandLog, EveryCommandHasItsNameAndFields) {
  for (const LineCase& c : kLines) {
    EXPECT_EQ(Sim::DescribeCommand(c.packet, c.bigEndian), c.line);
  }
}

using CommandLogSession = SimFixture;

TEST_F(CommandLogSession, WritesEachCommandAsItComes) {
  const TestSupport::TempDir dir;
  Sim::Config config = WithFaults({"silent:GET_STATUS"});
  config.commandLog = dir.File("commands.log");
  Launch(config);
  Connect();
  // The line is in the file by the time the command is answered.
  EXPECT_EQ(TestSupport::ReadFile(config.commandLog), "CONNECT mode=0x00\n");
  link->Send({0xFD});  // not answered: logged all the same
  ASSERT_EQ(link->Exchange({0xD2}).value_or(Bytes{}).size(), 7u);
  ASSERT_EQ(link->Exchange(SetMta(0x08004000)), kPositive);
  ASSERT_EQ(link->Exchange(ProgramClear(0x100)), kPositive);
  ASSERT_EQ(link->Exchange(Program({1, 2, 3})), kPositive);
  ASSERT_EQ(link->Exchange(Program({})), kPositive);
  ASSERT_EQ(link->Exchange({0xCF}), kPositive);
  ASSERT_TRUE(sim->WaitForSessionEnd(std::chrono::seconds(10)));
  EXPECT_EQ(TestSupport::Lines(TestSupport::ReadFile(config.commandLog)),
            (std::vector<std::string>{"CONNECT mode=0x00", "GET_STATUS", "PROGRAM_START",
                                      "SET_MTA address=0x08004000 ext=0x00",
                                      "PROGRAM_CLEAR mode=0x00 range=0x00000100", "PROGRAM n=3",
                                      "PROGRAM n=0 (end of programming)", "PROGRAM_RESET"}));
  EXPECT_EQ(sim->LastError(), "");
}

TEST(CommandLog, AFileThatCannotBeMadeFailsTheSimulator) {
  Sim::Config config;
  config.commandLog = "/nonexistent-dir/commands.log";
  try {
    Sim::EcuSimulator simulator(config);
    ADD_FAILURE() << "the simulator took " << config.commandLog;
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(std::string(error.what()),
              "cannot write the command log '/nonexistent-dir/commands.log': No such file or directory");
  }
}

}  // namespace
}  // namespace SimTest
