// A simulated ECU bootloader: an XCP 1.0 slave on the master side of a pseudo-terminal (on Windows: the
// server end of a named pipe), with a flash memory model and fault injection. Runs on a thread of its own
// once started; a master opens SlavePath() as its serial port.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SimConfig.h"

namespace Sim {

// One command packet as received (without its LEN byte).
struct ReceivedCommand {
  std::vector<std::uint8_t> packet;
};

class EcuSimulator {
 public:
  // Throws std::invalid_argument naming the setting when the configuration cannot be simulated (a preloaded
  // memory file or a command log among them).
  explicit EcuSimulator(Config config = {});
  ~EcuSimulator();  // stops the simulator and closes the line
  EcuSimulator(const EcuSimulator&) = delete;
  EcuSimulator& operator=(const EcuSimulator&) = delete;

  // Opens the line and starts answering (after Config::bootDelay). `lineName`: on Windows the NAME of the
  // pipe \\.\pipe\NAME to serve, empty for a name of its own; a POSIX system names the pty and takes none.
  // Throws std::system_error when the line cannot be made (a pipe of that name is served already),
  // std::invalid_argument for a name it cannot take.
  void Start(const std::string& lineName = {});
  // Stops answering and closes the line; safe to call more than once.
  void Stop();

  // What a master opens as its serial port, valid after Start(): the path of the pty's slave side, e.g.
  // "/dev/pts/5", or the pipe's name, "\\.\pipe\NAME".
  const std::string& SlavePath() const;

  // True once the master has sent PROGRAM_RESET; waits at most `timeout` for it.
  bool WaitForReset(std::chrono::milliseconds timeout);
  // True once the master has sent DISCONNECT (while connected); waits at most `timeout` for it.
  bool WaitForDisconnect(std::chrono::milliseconds timeout);
  // True once a session has ended: the slave handled PROGRAM_RESET or DISCONNECT, the master closed its side
  // of the line after it had sent something (a reset that a fault left unanswered ends so), or a HangUp fault
  // hung up the line. Every command received before the end has been handled by then. Waits at most
  // `timeout` for it.
  bool WaitForSessionEnd(std::chrono::milliseconds timeout);

  // How long the line takes to hand the master's bytes to the simulator, measured when a paced simulator
  // starts; a frame is taken to have arrived that much before it was read. 0 when unpaced.
  std::chrono::nanoseconds InputLatency() const;

  // Flash contents (0xFF where erased). Throws std::out_of_range when the range is not wholly inside flash.
  std::vector<std::uint8_t> ReadMemory(std::uint32_t address, std::uint32_t length) const;

  // Every command received so far, in order, as it arrived (after any Flip or Noise fault).
  std::vector<ReceivedCommand> Commands() const;
  // The number of bytes read from the line and handled so far (the frames they completed are answered, a
  // partial frame waits for its rest).
  std::uint64_t BytesReceived() const;
  // The number of times so far that a master closed its end of the line after it had sent something on it,
  // as the simulator saw it (a close that a new open follows at once may be seen once or not at all).
  std::uint64_t ClosesSeen() const;
  // The number of partial frames dropped so far: after a silence of the configured frame gap, or because the
  // port was closed.
  std::uint64_t PartialFramesDropped() const;

  // Writes the flash regions as an S-record file (S3 records, erased bytes included). Throws
  // std::runtime_error naming the file on failure.
  void WriteMemoryFile(const std::string& path) const;

  const Config& GetConfig() const;

  // True once a HangUp fault has hung up the line.
  bool HungUp() const;
  // Empty, or why the simulator stopped serving early or could not write its memory file at PROGRAM_RESET.
  std::string LastError() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace Sim
