/*
 * Moves bytes between a test and the simulator's line through one non-blocking descriptor, and
 * builds the command packets that tests send. Framed and unframed reads share a single-byte reader
 * that tries the descriptor first and polls only when nothing is there, so both follow the same
 * deadline rule. Running out of time gives an empty or short result when reading, but an exception
 * when writing. The packet builders touch no link and add no LEN byte; that happens when a packet
 * is sent.
 */
#include "RawLink.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace SimTest {

RawLink::RawLink(const std::string& path) {
  // O_NONBLOCK makes an idle read or a full write return EAGAIN instead of blocking, which the
  // deadlines below rely on; O_NOCTTY keeps the line from becoming the test's controlling
  // terminal.
  fd_.Reset(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!fd_) {
    throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  }
  termios attributes{};
  if (tcgetattr(fd_.Get(), &attributes) != 0) {
    fd_.Reset();
    throw std::runtime_error("tcgetattr on " + path + ": " + std::strerror(errno));
  }
  // Without raw mode the terminal layer would echo, edit and translate binary bytes such as 0x0D
  // or 0x03.
  cfmakeraw(&attributes);
  tcsetattr(fd_.Get(), TCSANOW, &attributes);
}

RawLink::~RawLink() = default;

void RawLink::WriteRaw(const Bytes& bytes) {
  std::size_t done = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (done < bytes.size() && std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = ::write(fd_.Get(), bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      written_ += static_cast<std::uint64_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      throw std::runtime_error(std::string("write to the simulator failed: ") + std::strerror(errno));
    } else {
      // Waits for room, but at most 10 ms, so the loop looks at its deadline again.
      pollfd entry{fd_.Get(), POLLOUT, 0};
      ::poll(&entry, 1, 10);
    }
  }
  if (done < bytes.size()) {
    throw std::runtime_error("write to the simulator timed out");
  }
}

bool RawLink::WaitForInput(std::chrono::steady_clock::time_point deadline) {
  // Rounds up, so 0.3 ms left still waits 1 ms instead of counting as expired.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) {
    return false;
  }
  pollfd entry{fd_.Get(), POLLIN, 0};
  ::poll(&entry, 1, static_cast<int>(left.count()));
  // True says only that time was left: the poll may have timed out, so callers read again.
  return true;
}

bool RawLink::ReadByte(std::uint8_t& byte, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const ssize_t n = ::read(fd_.Get(), &byte, 1);
    if (n == 1) {
      return true;
    }
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      return false;
    }
    if (!WaitForInput(deadline)) {
      return false;
    }
  }
}

std::optional<Bytes> RawLink::Receive(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::uint8_t length = 0;
  // Skips empty frames. One deadline covers the whole frame, and the bytes of a frame cut short by
  // it are lost.
  do {
    if (!ReadByte(length, deadline)) {
      return std::nullopt;
    }
  } while (length == 0);
  Bytes packet(length);
  for (std::uint8_t& byte : packet) {
    if (!ReadByte(byte, deadline)) {
      return std::nullopt;
    }
  }
  return packet;
}

Bytes RawLink::ReadFor(std::chrono::milliseconds timeout, std::size_t atMost) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Bytes bytes;
  std::uint8_t byte = 0;
  while (bytes.size() < atMost && ReadByte(byte, deadline)) {
    bytes.push_back(byte);
  }
  return bytes;
}

bool RawLink::SeesHangUp(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::uint8_t byte = 0;
    const ssize_t n = ::read(fd_.Get(), &byte, 1);
    if (n == 0 || (n < 0 && errno == EIO)) {
      return true;
    }
    if (!WaitForInput(deadline)) {
      return false;
    }
  }
}

Bytes Put32(std::uint32_t value, bool bigEndian) {
  Bytes bytes(4);
  for (int i = 0; i < 4; ++i) {
    // 0x08004000 becomes 00 40 00 08 in little-endian order and 08 00 40 00 in big-endian.
    bytes[static_cast<std::size_t>(bigEndian ? 3 - i : i)] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  return bytes;
}

Bytes SetMta(std::uint32_t address, bool bigEndian, std::uint8_t extension) {
  Bytes packet{0xF6, 0x00, 0x00, extension};
  const Bytes number = Put32(address, bigEndian);
  packet.insert(packet.end(), number.begin(), number.end());
  return packet;
}

Bytes ProgramClear(std::uint32_t range, bool bigEndian, std::uint8_t mode) {
  Bytes packet{0xD1, mode, 0x00, 0x00};
  const Bytes number = Put32(range, bigEndian);
  packet.insert(packet.end(), number.begin(), number.end());
  return packet;
}

Bytes Program(const Bytes& data) {
  // Empty data gives D0 00, with which SignatureTest ends a programming sequence.
  Bytes packet{0xD0, static_cast<std::uint8_t>(data.size())};
  packet.insert(packet.end(), data.begin(), data.end());
  return packet;
}

Bytes ProgramMax(const Bytes& data) {
  Bytes packet{0xC9};
  packet.insert(packet.end(), data.begin(), data.end());
  return packet;
}

Bytes Upload(std::uint8_t count) {
  return Bytes{0xF5, count};
}

Bytes BuildChecksum(std::uint32_t blockSize, bool bigEndian) {
  Bytes packet{0xF3, 0x00, 0x00, 0x00};
  const Bytes number = Put32(blockSize, bigEndian);
  packet.insert(packet.end(), number.begin(), number.end());
  return packet;
}

}  // namespace SimTest
