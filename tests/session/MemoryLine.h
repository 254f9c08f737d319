// An in-memory serial line for the session tests where the system has no pseudo-terminals (Windows): two byte
// queues between the library's end and a peer's end, registered under a name ("MEMORY1", ...) that the
// library opens as its port. The library's end is SerialPort.h on this line (SerialPortMemory.cpp, linked
// into the session module in the place of the system's serial port); the peer's end is the tests' scripted
// slave (PtyPeer, PeerEndMemory.cpp). It behaves as a pty does for the library: one opener at a time, a
// hang-up by the peer loses the line (and the line is gone), a virtual hang-up loses only the library's end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace SessionTest {

class MemoryLine {
 public:
  using Clock = std::chrono::steady_clock;

  // A new line under a name of its own, kept in the registry until the last owner drops it.
  static std::shared_ptr<MemoryLine> Create();
  // The line of that name, or null.
  static std::shared_ptr<MemoryLine> Find(const std::string& name);

  const std::string& Name() const { return name_; }

  // The library's end. Open fails (false, with the reason) when the line is gone or open already.
  bool OpenLibraryEnd(std::string& error);
  void CloseLibraryEnd();
  bool LibraryEndOpen() const;
  enum class Status { Data, Timeout, Lost };
  // Waits until `wanted` bytes are there, `deadline` passes or the library's end is lost; takes what is
  // there, at most `capacity`.
  Status LibraryRead(std::uint8_t* buffer, std::size_t capacity, std::size_t wanted,
                     Clock::time_point deadline, std::size_t& got);
  // False when the library's end is lost.
  bool LibraryWrite(const std::uint8_t* data, std::size_t size);
  void DiscardLibraryInput();

  // The peer's end. Read waits at most `wait`: the bytes read (0: none came); nullopt while no library end is
  // open (a pty's master reads EIO then).
  std::optional<std::size_t> PeerRead(std::uint8_t* buffer, std::size_t capacity,
                                      std::chrono::milliseconds wait);
  void PeerWrite(const std::uint8_t* data, std::size_t size);
  // The line drops: the library's end is lost and no new one can be opened.
  void HangUp();
  // Only the library's end is lost; the line lives on for a new open.
  void VirtualHangUp();

 private:
  explicit MemoryLine(std::string name) : name_(std::move(name)) {}

  const std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::uint8_t> toLibrary_;
  std::deque<std::uint8_t> toPeer_;
  bool libraryOpen_ = false;
  bool libraryLost_ = false;  // the open library end was hung up
  bool gone_ = false;         // the peer hung the line up
};

}  // namespace SessionTest
