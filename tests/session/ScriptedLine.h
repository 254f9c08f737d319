// A scripted serial line for the framing tests: what the slave sends is a list of deliveries, each tied to
// the library's own steps instead of to a clock, so that a test can put bytes exactly at a read's deadline
// and others behind it, whatever the machine's load. A delivery arrives once the library has written the
// frames it answers and then waits for input (a read whose deadline is still ahead): bytes of a slave that
// are still on the wire while the library discards its input are not there to be discarded. The library's
// end is SerialPort.h on this line (SerialPortScripted.cpp), opened by the line's name ("SCRIPTED1", ...).
// One thread at a time: the library's calls and the test's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace SessionTest {

class ScriptedLine {
 public:
  using Clock = std::chrono::steady_clock;
  using Bytes = std::vector<std::uint8_t>;

  // A new line under a name of its own, kept in the registry until the last owner drops it.
  static std::shared_ptr<ScriptedLine> Create();
  // The line of that name, or null.
  static std::shared_ptr<ScriptedLine> Find(const std::string& name);

  const std::string& Name() const { return name_; }

  // Queues `bytes` for the library, behind what is queued: they arrive once the library has written
  // `afterFrames` frames and waits for input; `atDeadline`: only when the deadline of the read that waits for
  // them has come, which ends that read.
  void Deliver(Bytes bytes, std::size_t afterFrames, bool atDeadline = false);

  // The library's end, as SerialPort.h says. Read waits for the deliveries it takes, up to its deadline.
  std::size_t Read(std::uint8_t* buffer, std::size_t capacity, Clock::time_point deadline,
                   std::size_t wanted);
  void Write(const std::uint8_t* data, std::size_t size);
  void Discard();

  // Every write of the library, one frame each.
  const std::vector<Bytes>& Frames() const { return frames_; }

 private:
  explicit ScriptedLine(std::string name) : name_(std::move(name)) {}

  struct Delivery {
    Bytes bytes;
    std::size_t afterFrames = 0;
    bool atDeadline = false;
  };

  const std::string name_;
  std::deque<Delivery> script_;
  std::deque<std::uint8_t> arrived_;  // delivered, not read yet
  std::vector<Bytes> frames_;
};

}  // namespace SessionTest
