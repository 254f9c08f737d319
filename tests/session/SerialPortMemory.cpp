// SerialPort.h on an in-memory line (MemoryLine.h), for the session tests where the system has no
// pseudo-terminals: linked into the session module in the place of the system's serial port. Its texts and
// categories are those of the POSIX line on a pty, which the tests expect: a line that is not there, one in
// use, one hung up. The rates, the open's preconditions and the abandonment are the portable part's
// (SerialLine.h).
#include <algorithm>
#include <cerrno>
#include <utility>

#include "LineRescue.h"
#include "MemoryLine.h"
#include "SerialLine.h"
#include "SerialPort.h"
#include "SessionError.h"

namespace OpenBlt::Session {

struct SerialPort::Line {
  std::string device;
  LineRescue* rescue = nullptr;
  std::shared_ptr<SessionTest::MemoryLine> line;

  bool Abandoned() const { return rescue != nullptr && rescue->Abandoned(); }
  void CheckUsable() const { CheckNotAbandoned(device, rescue); }
  [[noreturn]] void Lost() {
    throw SessionError(device + ": line hung up (Input/output error)", ErrorInfo{BLT_ERROR_LINE_LOST, EIO, 0},
                       SessionError::Kind::LineLost);
  }
  static bool GiveUp(void* opaque) noexcept {
    static_cast<Line*>(opaque)->line->CloseLibraryEnd();
    return true;
  }
};

SerialPort::SerialPort(std::string device, std::uint32_t baudRate, LineRescue* rescue, SerialDriver*)
    : line_(std::make_unique<Line>()) {
  line_->device = std::move(device);
  line_->rescue = rescue;
  const std::string& name = line_->device;
  CheckOpenPreconditions(name, baudRate, true);
  std::shared_ptr<SessionTest::MemoryLine> line = SessionTest::MemoryLine::Find(name);
  std::string error = "No such file or directory";
  const std::string missing = error;
  if (!line || !line->OpenLibraryEnd(error)) {
    // A line that is gone is missing as one never made; an open one is in use.
    const bool gone = error == missing;
    throw SessionError(name + ": " + error, gone ? ErrorInfo{BLT_ERROR_PORT_NOT_FOUND, ENOENT, 0}
                                                 : ErrorInfo{BLT_ERROR_PORT_IN_USE, EBUSY, 0});
  }
  line_->line = std::move(line);
  line_->line->DiscardLibraryInput();
  if (rescue != nullptr) {
    rescue->Arm(Line::GiveUp, line_.get());
  }
}

SerialPort::~SerialPort() {
  const LineRescue::Release release =
      line_->rescue != nullptr ? line_->rescue->Disarm() : LineRescue::Release::Kept;
  if (release != LineRescue::Release::AbandonedClosed) {
    line_->line->CloseLibraryEnd();
  }
}

const std::string& SerialPort::Device() const {
  return line_->device;
}

bool SerialPort::Abandoned() const {
  return line_->Abandoned();
}

bool SerialPort::Write(const std::uint8_t* data, std::size_t size, Clock::time_point) {
  line_->CheckUsable();
  if (!line_->line->LibraryWrite(data, size)) {
    line_->Lost();
  }
  return true;
}

std::size_t SerialPort::Read(std::uint8_t* buffer, std::size_t capacity, Clock::time_point deadline,
                             std::size_t wanted) {
  line_->CheckUsable();
  if (capacity == 0) {
    return 0;
  }
  std::size_t got = 0;
  switch (line_->line->LibraryRead(buffer, capacity, std::clamp<std::size_t>(wanted, 1, capacity), deadline,
                                   got)) {
    case SessionTest::MemoryLine::Status::Data:
      return got;
    case SessionTest::MemoryLine::Status::Timeout:
      return 0;
    case SessionTest::MemoryLine::Status::Lost:
      break;
  }
  line_->Lost();
}

void SerialPort::DiscardInput() {
  line_->CheckUsable();
  line_->line->DiscardLibraryInput();
}

}  // namespace OpenBlt::Session
