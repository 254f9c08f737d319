// A late answer on a scripted line (ScriptedLine.h): its first bytes come exactly at the deadline of the
// command they answer and the rest only after it, while the master discards its input and sends the next
// command, as an ECU that answers just too late does. The master must drop that answer whole, so that its
// rest cannot pass for the start of the next command's answer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "FrameLink.h"
#include "ScriptedLine.h"
#include "SerialPort.h"
#include "SessionError.h"
#include "XcpMaster.h"

namespace SessionTest {
namespace {

using namespace std::chrono_literals;
using OpenBlt::Session::FrameLink;
using OpenBlt::Session::SerialPort;
using OpenBlt::Session::SessionError;
using OpenBlt::Session::XcpMaster;
using OpenBlt::Session::XcpTimeouts;
using Bytes = ScriptedLine::Bytes;

// CONNECT as the master frames it, and a slave's answer: programming available, little-endian, MAX_CTO 8.
const Bytes kConnectFrame{0x02, 0xFF, 0x00};
const Bytes kConnectAnswer{0x08, 0xFF, 0x10, 0x00, 0x08, 0x08, 0x00, 0x01, 0x01};

XcpTimeouts ShortTimeouts() {
  XcpTimeouts timeouts;
  timeouts.t1 = 50ms;
  timeouts.t6 = 50ms;
  return timeouts;
}

// The first bytes of `frame`, and the rest.
Bytes Head(const Bytes& frame, std::size_t count) {
  return Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(count));
}
Bytes Tail(const Bytes& frame, std::size_t count) {
  return Bytes(frame.begin() + static_cast<std::ptrdiff_t>(count), frame.end());
}

struct LateCase {
  const char* name;
  std::size_t atDeadline;  // bytes of the first try's answer that come at its deadline
  bool restComes;          // the rest after it; else the slave stops there
};

void PrintTo(const LateCase& late, std::ostream* out) {
  *out << late.name;
}

std::string CaseName(const ::testing::TestParamInfo<LateCase>& info) {
  return info.param.name;
}

class LateConnectAnswer : public ::testing::TestWithParam<LateCase> {};

TEST_P(LateConnectAnswer, IsDroppedWholeAndTheSecondTryConnects) {
  const LateCase& late = GetParam();
  const std::shared_ptr<ScriptedLine> line = ScriptedLine::Create();
  line->Deliver(Head(kConnectAnswer, late.atDeadline), 1, true);
  if (late.restComes) {
    line->Deliver(Tail(kConnectAnswer, late.atDeadline), 1);
  }
  for (std::size_t tries = 2; tries <= XcpMaster::kConnectTries; ++tries) {
    line->Deliver(kConnectAnswer, tries);  // every later try answered at once
  }

  SerialPort port(line->Name(), 115200);
  FrameLink link(port);
  XcpMaster master(link, line->Name(), ShortTimeouts());
  try {
    master.Connect(0);
  } catch (const SessionError& error) {
    ADD_FAILURE() << error.what();
  }
  EXPECT_EQ(line->Frames(), std::vector<Bytes>(2, kConnectFrame));
}

INSTANTIATE_TEST_SUITE_P(Cuts, LateConnectAnswer,
                         ::testing::Values(LateCase{"LenAlone", 1, true}, LateCase{"HalfOfIt", 4, true},
                                           LateCase{"AllButTheLastByte", 8, true},
                                           LateCase{"LenAloneAndNothingMore", 1, false},
                                           LateCase{"AllButTheLastByteAndNothingMore", 8, false}),
                         CaseName);

TEST(LateUploadAnswer, FailsItsCallAndTheNextCallGetsItsOwnAnswer) {
  const std::shared_ptr<ScriptedLine> line = ScriptedLine::Create();
  const Bytes positive{0x01, 0xFF};
  const Bytes upload{0x05, 0xFF, 0x11, 0x22, 0x33, 0x44};
  line->Deliver(kConnectAnswer, 1);
  line->Deliver(positive, 2);                  // SET_MTA
  line->Deliver(Head(upload, 1), 3, true);     // UPLOAD: its LEN at the deadline,
  line->Deliver(Tail(upload, 1), 3);           // the rest after it
  line->Deliver(positive, 4);                  // SET_MTA
  line->Deliver({0x05, 0xFF, 1, 2, 3, 4}, 5);  // UPLOAD

  SerialPort port(line->Name(), 115200);
  FrameLink link(port);
  XcpMaster master(link, line->Name(), ShortTimeouts());
  ASSERT_NO_THROW(master.Connect(0));
  std::vector<std::uint8_t> data(4);
  try {
    master.ReadData(0x08004000, data);
    ADD_FAILURE() << "a cut answer was taken";
  } catch (const SessionError& error) {
    EXPECT_EQ(std::string(error.what()),
              "incomplete answer to UPLOAD at 0x08004000 within 50 ms (0 of 5 bytes)");
  }
  try {
    master.ReadData(0x08004000, data);
  } catch (const SessionError& error) {
    ADD_FAILURE() << error.what();
  }
  EXPECT_EQ(data, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(line->Frames().size(), 5u);
}

}  // namespace
}  // namespace SessionTest
