/*
 * Drives the library's session through its C interface and turns the packets a peer recorded into
 * hex text, so that tests compare readable strings. StartOn checks that a start sent exactly the
 * sequence of StartPackets, and AfterStart cuts that sequence off to leave a test's own commands.
 */
#include "SessionFixture.h"

#include <algorithm>
#include <cstdio>

namespace SessionTest {

std::string Hex(const Packet& packet) {
  std::string text;
  for (std::uint8_t byte : packet) {
    // Two digits and the terminating zero fit.
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02X", byte);
    if (!text.empty()) {
      text += ' ';
    }
    text += digits;
  }
  return text;
}

std::vector<std::string> Hex(const std::vector<Packet>& packets) {
  std::vector<std::string> texts;
  for (const Packet& packet : packets) {
    texts.push_back(Hex(packet));
  }
  return texts;
}

std::vector<std::string> StartPackets(std::uint8_t connectMode) {
  return {Hex(Packet{0xFF, connectMode}), "FD", "D2"};
}

std::vector<std::string> Concat(std::vector<std::string> first, const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

void SessionFixture::Init(const std::string& port, std::uint32_t baudRate) {
  // transport_ keeps only a pointer to the name, so the text is copied into a member that lives as
  // long as the fixture.
  port_ = port;
  transport_.portName = port_.c_str();
  transport_.baudrate = baudRate;
  BltSessionInit(BLT_SESSION_XCP_V10, &settings_, BLT_TRANSPORT_XCP_V10_RS232, &transport_);
}

std::uint32_t SessionFixture::Start(const std::string& port) {
  Init(port);
  return BltSessionStart();
}

void SessionFixture::StartOn(const PtyPeer& peer) {
  // A failed ASSERT returns from StartOn only; the calling test runs on.
  ASSERT_EQ(Start(peer.SlavePath()), BLT_RESULT_OK) << LastError();
  ASSERT_EQ(Hex(peer.Packets()), StartPackets());
}

std::vector<std::string> SessionFixture::AfterStart(const PtyPeer& peer) {
  std::vector<std::string> packets = Hex(peer.Packets());
  // The minimum keeps the erase in range when fewer than three packets came: two give an empty
  // list.
  packets.erase(packets.begin(), packets.begin() + std::min<std::ptrdiff_t>(3, std::ssize(packets)));
  return packets;
}

}  // namespace SessionTest
