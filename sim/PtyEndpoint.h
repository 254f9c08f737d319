// The simulator's end of the line: the master side of a pseudo-terminal, whose slave side a flasher opens as
// its serial port (and may open and close many times).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "UniqueFd.h"

namespace Sim {

class PtyEndpoint {
 public:
  // Makes the pty and puts its slave side in raw mode. Throws std::system_error naming the failing step.
  PtyEndpoint();
  ~PtyEndpoint();
  PtyEndpoint(const PtyEndpoint&) = delete;
  PtyEndpoint& operator=(const PtyEndpoint&) = delete;

  const std::string& SlavePath() const { return slavePath_; }
  int Fd() const { return fd_.Get(); }  // non-blocking; -1 once closed

  enum class ReadStatus { Data, Empty, NoPeer, Failed };
  // Reads what is there without blocking. NoPeer: no one has the slave side open (the pty reports EIO).
  ReadStatus Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& received, int& error);

  // Writes all bytes, waiting at most about a second for room; false when they could not all be written.
  bool Write(const std::uint8_t* data, std::size_t length);

  // How long bytes written to the slave side take to become readable here: the median of `probes` one-byte
  // writes, each timed from the write to the wake-up of a poll on this side. Opens the slave side for the
  // time of the measurement, so it must run before a flasher may open it, with no one reading here. 0 when it
  // cannot be measured.
  std::chrono::nanoseconds MeasureInputLatency(int probes);

  // Hangs up the line as the flasher sees it. Where the system allows it (TIOCVHANGUP on the slave side) the
  // pty stays and the flasher may open the slave again; otherwise the pty is closed and false is returned.
  bool HangUp();

  void Close();

 private:
  Common::UniqueFd fd_;
  std::string slavePath_;
};

}  // namespace Sim
