// SerialPort.h on a scripted line (ScriptedLine.h), for the framing tests: linked into the session module in
// the place of the system's serial port.
#include <utility>

#include "ScriptedLine.h"
#include "SerialPort.h"
#include "SessionError.h"

namespace OpenBlt::Session {

struct SerialPort::Line {
  std::string device;
  std::shared_ptr<SessionTest::ScriptedLine> line;
};

SerialPort::SerialPort(std::string device, std::uint32_t, LineRescue*, SerialDriver*)
    : line_(std::make_unique<Line>()) {
  line_->line = SessionTest::ScriptedLine::Find(device);
  if (!line_->line) {
    throw SessionError(device + ": No such file or directory");
  }
  line_->device = std::move(device);
}

SerialPort::~SerialPort() = default;

const std::string& SerialPort::Device() const {
  return line_->device;
}

bool SerialPort::Abandoned() const {
  return false;
}

bool SerialPort::Write(const std::uint8_t* data, std::size_t size, Clock::time_point) {
  line_->line->Write(data, size);
  return true;
}

std::size_t SerialPort::Read(std::uint8_t* buffer, std::size_t capacity, Clock::time_point deadline,
                             std::size_t wanted) {
  return line_->line->Read(buffer, capacity, deadline, wanted);
}

void SerialPort::DiscardInput() {
  line_->line->Discard();
}

}  // namespace OpenBlt::Session
