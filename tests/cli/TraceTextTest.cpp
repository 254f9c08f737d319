// The lines of --trace for a scripted session, packet by packet: every command of the flash subset and its
// answer with their fields, the byte order the CONNECT answer announces, error answers and their codes,
// BUILD_CHECKSUM's ERR_OUT_OF_RANGE with its block size, and packets that do not fit their command.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "TraceText.h"

namespace Cli {
namespace {

using Packet = std::vector<std::uint8_t>;

struct Step {
  bool sent;
  std::uint64_t microseconds;
  Packet packet;
};

std::vector<std::string> Trace(const std::vector<Step>& steps) {
  TraceDecoder decoder;
  std::vector<std::string> lines;
  for (const Step& step : steps) {
    lines.push_back(decoder.Line(step.sent, step.microseconds, step.packet));
  }
  return lines;
}

// A little-endian session of a protected ECU: connect, unlock with a seed of two answers, program, verify,
// end; every line as the trace file has it.
TEST(TraceText, TellsEveryPacketOfASessionWithItsFields) {
  const std::vector<Step> session{
      {true, 12, {0xFF, 0x00}},
      {false, 480, {0xFF, 0x10, 0x00, 0xFF, 0x00, 0x01, 0x01, 0x01}},
      {true, 520, {0xFD}},
      {false, 700, {0xFF, 0x00, 0x10, 0x00, 0x34, 0x12}},
      {true, 710, {0xF8, 0x00, 0x10}},
      {false, 900, {0xFF, 0x08, 1, 2, 3, 4, 5, 6}},
      {true, 910, {0xF8, 0x01, 0x10}},
      {false, 1000, {0xFF, 0x02, 7, 8}},
      {true, 1010, {0xF7, 0x08, 9, 9, 9, 9, 9, 9}},
      {false, 1100, {0xFF, 0x10}},
      {true, 1110, {0xF7, 0x02, 9, 9}},
      {false, 1200, {0xFF, 0x00}},
      {true, 1300, {0xD2}},
      {false, 1400, {0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00}},
      {true, 1500, {0xF6, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x08}},
      {false, 1600, {0xFF}},
      {true, 1700, {0xD1, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00}},
      {false, 9000, {0xFE, 0x10}},
      {true, 9100, {0xD1, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00}},
      {false, 9900, {0xFF}},
      {true, 10000, {0xC9, 1, 2, 3, 4, 5}},
      {false, 10100, {0xFF}},
      {true, 10200, {0xD0, 0x02, 6, 7}},
      {false, 10300, {0xFE, 0x31}},
      {true, 10400, {0xD0, 0x00}},
      {false, 10500, {0xFF}},
      {true, 10600, {0xF3, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}},
      {false, 10700, {0xFE, 0x22, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00}},
      {true, 10800, {0xF3, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00}},
      {false, 10900, {0xFF, 0x09, 0x00, 0x00, 0x11, 0x0F, 0x3C, 0x5A}},
      {true, 11000, {0xF5, 0x04}},
      {false, 11100, {0xFF, 1, 2, 3, 4}},
      {true, 11200, {0xFC}},
      {false, 11300, {0xFE, 0x00}},
      {true, 11400, {0xCF}},
      {false, 11500, {0xFF}},
      {true, 11600, {0xFE}},
  };
  EXPECT_EQ(Trace(session),
            (std::vector<std::string>{
                "        12 -> CONNECT mode=0x00",
                "       480 <- CONNECT ok resource=0x10 commMode=0x00 maxCto=255 maxDto=256 protocol=0x01 "
                "transport=0x01",
                "       520 -> GET_STATUS",
                "       700 <- GET_STATUS ok session=0x00 protection=0x10 configId=0x1234",
                "       710 -> GET_SEED mode=0 resource=0x10",
                "       900 <- GET_SEED ok length=8 seed bytes=6",
                "       910 -> GET_SEED mode=1 resource=0x10",
                "      1000 <- GET_SEED ok length=2 seed bytes=2",
                "      1010 -> UNLOCK length=8 key bytes=6",
                "      1100 <- UNLOCK ok protection=0x10",
                "      1110 -> UNLOCK length=2 key bytes=2",
                "      1200 <- UNLOCK ok protection=0x00",
                "      1300 -> PROGRAM_START",
                "      1400 <- PROGRAM_START ok commModePgm=0x00 maxCtoPgm=255 maxBsPgm=0 minStPgm=0 "
                "queueSizePgm=0",
                "      1500 -> SET_MTA address=0x08004000 ext=0x00",
                "      1600 <- SET_MTA ok",
                "      1700 -> PROGRAM_CLEAR mode=0x00 range=0x00004000",
                "      9000 <- PROGRAM_CLEAR error=0x10 ERR_CMD_BUSY",
                "      9100 -> PROGRAM_CLEAR mode=0x00 range=0x00004000",
                "      9900 <- PROGRAM_CLEAR ok",
                "     10000 -> PROGRAM_MAX n=5",
                "     10100 <- PROGRAM_MAX ok",
                "     10200 -> PROGRAM n=2",
                "     10300 <- PROGRAM error=0x31 ERR_GENERIC",
                "     10400 -> PROGRAM n=0 (end of programming)",
                "     10500 <- PROGRAM ok",
                "     10600 -> BUILD_CHECKSUM size=0x00010000",
                "     10700 <- BUILD_CHECKSUM error=0x22 ERR_OUT_OF_RANGE maxBlockSize=0x00008000",
                "     10800 -> BUILD_CHECKSUM size=0x00008000",
                "     10900 <- BUILD_CHECKSUM ok type=0x09 CRC_32 checksum=0x5A3C0F11",
                "     11000 -> UPLOAD n=4",
                "     11100 <- UPLOAD ok bytes=4",
                "     11200 -> SYNCH",
                "     11300 <- SYNCH error=0x00 ERR_CMD_SYNCH",
                "     11400 -> PROGRAM_RESET",
                "     11500 <- PROGRAM_RESET ok",
                "     11600 -> DISCONNECT",
            }));
}

// After a CONNECT answer with COMM_MODE_BASIC bit 0, multi-byte fields read big-endian.
TEST(TraceText, ReadsNumbersInTheByteOrderTheEcuAnnounced) {
  EXPECT_EQ(Trace({{true, 1, {0xF6, 0x00, 0x00, 0x00, 0x08, 0x00, 0x40, 0x00}},
                   {true, 2, {0xFF, 0x00}},
                   {false, 3, {0xFF, 0x10, 0x01, 0x08, 0x01, 0x00, 0x01, 0x01}},
                   {true, 4, {0xF6, 0x00, 0x00, 0x00, 0x08, 0x00, 0x40, 0x00}},
                   {true, 5, {0xF3, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00}},
                   {false, 6, {0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02}}}),
            (std::vector<std::string>{
                "         1 -> SET_MTA address=0x00400008 ext=0x00",
                "         2 -> CONNECT mode=0x00",
                "         3 <- CONNECT ok resource=0x10 commMode=0x01 maxCto=8 maxDto=256 protocol=0x01 "
                "transport=0x01",
                "         4 -> SET_MTA address=0x08004000 ext=0x00",
                "         5 -> BUILD_CHECKSUM size=0x00001000",
                "         6 <- BUILD_CHECKSUM ok type=0x01 ADD_11 checksum=0x00000102",
            }));
}

// What does not fit is told as it is, never decoded from bytes that are not there.
TEST(TraceText, TellsPacketsThatDoNotFitTheirCommand) {
  EXPECT_EQ(Trace({{false, 1, {0xFF}},
                   {true, 2, {0x42, 0x01, 0x02}},
                   {false, 3, {0xFE, 0x20}},
                   {true, 4, {0xF6, 0x00, 0x00}},
                   {false, 5, {0xFF, 0x00}},
                   {true, 6, {0xFD}},
                   {false, 7, {0xFF, 0x00, 0x00}},
                   {false, 8, {0x12, 0x34}},
                   {false, 9, {0xFE}},
                   {true, 10, {}},
                   {true, 11, {0xF5, 0x10}},
                   {false, 12, {0xFF, 1, 2}}}),
            (std::vector<std::string>{
                "         1 <- answer of 1 byte with no command sent",
                "         2 -> command 0x42 (3 bytes)",
                "         3 <- command 0x42 error=0x20 ERR_CMD_UNKNOWN",
                "         4 -> SET_MTA (3 bytes, too short)",
                "         5 <- SET_MTA ok (2 bytes, 1 expected)",
                "         6 -> GET_STATUS",
                "         7 <- GET_STATUS ok (3 bytes, 6 expected)",
                "         8 <- GET_STATUS answer starting with 0x12 (2 bytes)",
                "         9 <- GET_STATUS error (1 byte, too short)",
                "        10 -> empty packet",
                "        11 -> UPLOAD n=16",
                "        12 <- UPLOAD ok (3 bytes, 17 expected)",
            }));
}

}  // namespace
}  // namespace Cli
