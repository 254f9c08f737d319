// SerialPort.h on an in-memory line (MemoryLine.h), for the session tests where the system has no
// pseudo-terminals: linked into the session module in the place of the system's serial port. Its texts are
// those of the POSIX line on a pty, which the tests expect: a line that is not there, one in use, one hung
// up.
#include <algorithm>
#include <iterator>
#include <utility>

#include "LineRescue.h"
#include "MemoryLine.h"
#include "SerialPort.h"
#include "SessionError.h"

namespace OpenBlt::Session {
namespace {

constexpr std::uint32_t kStandardRates[] = {50,    75,    110,    134,    150,    200,    300,
                                            600,   1200,  1800,   2400,   4800,   9600,   19200,
                                            38400, 57600, 115200, 230400, 460800, 921600, 1000000};

}  // namespace

struct SerialPort::Line {
  std::string device;
  LineRescue* rescue = nullptr;
  std::shared_ptr<SessionTest::MemoryLine> line;

  bool Abandoned() const { return rescue != nullptr && rescue->Abandoned(); }
  void CheckUsable() {
    if (Abandoned()) {
      throw SessionError(device + ": the port was abandoned (BltSessionAbandonPort)",
                         SessionError::Kind::LineLost);
    }
  }
  [[noreturn]] void Lost() {
    throw SessionError(device + ": line hung up (Input/output error)", SessionError::Kind::LineLost);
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
  if (std::find(std::begin(kStandardRates), std::end(kStandardRates), baudRate) == std::end(kStandardRates)) {
    throw SessionError(name + ": unsupported baud rate " + std::to_string(baudRate) +
                       " bit/s (standard rates only)");
  }
  if (name.empty()) {
    throw SessionError("no serial port named in the transport settings");
  }
  std::shared_ptr<SessionTest::MemoryLine> line = SessionTest::MemoryLine::Find(name);
  std::string error = "No such file or directory";
  if (!line || !line->OpenLibraryEnd(error)) {
    throw SessionError(name + ": " + error);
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
