// A scripted XCP slave for the session tests: it holds the master side of a pseudo-terminal, reads the frames
// that the library under test sends to the slave side, records their packets and answers each one as the
// test's responder says, byte for byte (so tests can send LEN 0, cut frames, garbage, or hang up).
// Where the system has no pseudo-terminals (Windows) it holds the peer's end of an in-memory line instead
// (MemoryLine.h), which the session module there opens by its name. One file per kind of line:
// PeerEndPty.cpp, PeerEndMemory.cpp.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace SessionTest {

using Packet = std::vector<std::uint8_t>;

// What the peer does with one received command.
struct Reply {
  std::vector<std::uint8_t> bytes;     // written as they are: LEN bytes included
  std::chrono::milliseconds delay{0};  // waited before writing
  bool dribble = false;                // one byte per write(), with a short pause between them
  bool hangUp = false;                 // close the pty after writing
  bool virtualHangUp = false;          // hang up the slave side (TIOCVHANGUP) after writing; the pty lives on
};

Reply Answer(const Packet& packet);  // one well-formed frame
Reply Positive();                    // FF
Reply Error(std::uint8_t code);      // FE code
Reply Silence();
Reply HangUp();  // nothing, then the pty closed

// The answers of a well-behaved slave; tests override what they are about.
struct SlaveModel {
  bool bigEndian = false;
  std::uint8_t resource = 0x10;
  std::uint8_t maxCto = 255;
  std::uint8_t maxCtoPgm = 255;
  std::uint8_t protection = 0;

  Reply Respond(const Packet& command) const;
};

// `packet` is the command; `index` counts the commands received before it.
using Responder = std::function<Reply(const Packet& packet, std::size_t index)>;

// A slave like `model`, except that it answers every command `command` with `reply`.
Responder ModelAnswering(std::uint8_t command, Reply reply, SlaveModel model = {});
// A slave like `model`, except that it answers the first `times` commands `command` with `reply`.
Responder ModelAnsweringFirst(std::uint8_t command, Reply reply, std::size_t times = 1,
                              SlaveModel model = {});

class PtyPeer {
 public:
  explicit PtyPeer(Responder responder);
  explicit PtyPeer(SlaveModel model = {});
  ~PtyPeer();
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  const std::string& SlavePath() const { return slavePath_; }

  std::vector<Packet> Packets() const;
  // Waits at most `timeout` until `count` replies have been written (or withheld).
  bool WaitForReplies(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  // The peer's end of the line, in the file of its kind.
  struct End;

  void Run();
  void Handle(const Packet& packet);

  Responder responder_;
  std::unique_ptr<End> end_;
  std::string slavePath_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Packet> packets_;
  std::size_t replies_ = 0;
  std::thread thread_;
};

// A 32-bit number in a packet, in the slave's byte order: appended to `packet`, or read at `at`.
void Put32(Packet& packet, std::uint32_t value, bool bigEndian);
std::uint32_t Get32(const Packet& packet, std::size_t at, bool bigEndian);

// Expected command packets, in the slave's byte order.
Packet SetMtaPacket(std::uint32_t address, bool bigEndian = false);
Packet ProgramClearPacket(std::uint32_t length, bool bigEndian = false);
Packet ProgramMaxPacket(const std::uint8_t* data, std::size_t count);
Packet ProgramPacket(const std::uint8_t* data, std::size_t count);

}  // namespace SessionTest
