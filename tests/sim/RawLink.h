// A test's end of the simulator's line: opens the pty slave raw and exchanges XCP frames, every wait bounded.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "UniqueFd.h"

namespace SimTest {

using Bytes = std::vector<std::uint8_t>;

class RawLink {
 public:
  // Opens `path` raw; throws std::runtime_error when that fails.
  explicit RawLink(const std::string& path);
  ~RawLink();
  RawLink(const RawLink&) = delete;
  RawLink& operator=(const RawLink&) = delete;

  // Writes bytes as they are (no framing).
  void WriteRaw(const Bytes& bytes);
  // The bytes written so far, for a test that waits until the simulator has handled all of them.
  std::uint64_t BytesWritten() const { return written_; }
  // Writes LEN and the packet.
  void Send(const Bytes& packet) {
    Bytes frame(packet.size() + 1, static_cast<std::uint8_t>(packet.size()));
    std::copy(packet.begin(), packet.end(), frame.begin() + 1);
    WriteRaw(frame);
  }
  // Reads one frame's packet; nullopt when none is complete within `timeout`.
  std::optional<Bytes> Receive(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
  // Reads whatever bytes arrive within `timeout` (stops early once `atMost` bytes are there).
  Bytes ReadFor(std::chrono::milliseconds timeout, std::size_t atMost = 4096);
  // Sends a packet and waits for the answer's packet.
  std::optional<Bytes> Exchange(const Bytes& packet,
                                std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
    Send(packet);
    return Receive(timeout);
  }
  // True when the line reports a hang-up (read gives EOF or EIO) within `timeout`.
  bool SeesHangUp(std::chrono::milliseconds timeout);

  int Fd() const { return fd_.Get(); }

 private:
  // Waits until input is there or `deadline` passes; false when it had passed already.
  bool WaitForInput(std::chrono::steady_clock::time_point deadline);
  bool ReadByte(std::uint8_t& byte, std::chrono::steady_clock::time_point deadline);
  Common::UniqueFd fd_;
  std::uint64_t written_ = 0;
};

// Packets and answers that many tests send or expect, and the address their images start at.
inline const Bytes kConnect{0xFF, 0x00};
inline const Bytes kProgramStart{0xD2};
inline const Bytes kStatus{0xFF, 0x00, 0x00, 0x00, 0x00, 0x00};  // GET_STATUS answer: nothing locked
inline constexpr std::uint32_t kBase = 0x08004000;

// Command packets in little- or big-endian order.
Bytes Put32(std::uint32_t value, bool bigEndian);
Bytes SetMta(std::uint32_t address, bool bigEndian = false, std::uint8_t extension = 0);
Bytes ProgramClear(std::uint32_t range, bool bigEndian = false, std::uint8_t mode = 0);
Bytes Program(const Bytes& data);
Bytes ProgramMax(const Bytes& data);
Bytes Upload(std::uint8_t count);
Bytes BuildChecksum(std::uint32_t blockSize, bool bigEndian = false);

}  // namespace SimTest
