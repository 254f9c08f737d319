// SerialPort.h over any SerialLine: the open's preconditions checked before the system is asked, the line
// opened, and closed on every path: after a refused open here, otherwise when the port goes.
#include "SerialPort.h"

#include <utility>

#include "SerialLine.h"

namespace OpenBlt::Session {

SerialPort::SerialPort(std::string device, std::uint32_t baudRate, LineRescue* rescue)
    : SerialPort(MakeSystemLine(std::move(device), rescue), baudRate) {}

SerialPort::SerialPort(std::unique_ptr<SerialLine> line, std::uint32_t baudRate) : line_(std::move(line)) {
  CheckOpenPreconditions(line_->Device(), baudRate, line_->HasRate());
  try {
    line_->Open(baudRate);
  } catch (...) {
    // No destructor runs for a port that was never opened: a refused open (a failed call, or no memory
    // for its text) closes here what it holds, disarms the rescue and puts back what it changed.
    line_->Close();
    throw;
  }
}

SerialPort::~SerialPort() {
  line_->Close();
}

const std::string& SerialPort::Device() const {
  return line_->Device();
}

bool SerialPort::Write(const std::uint8_t* data, std::size_t size, Clock::time_point deadline) {
  return line_->Write(data, size, deadline);
}

std::size_t SerialPort::Read(std::uint8_t* buffer, std::size_t capacity, Clock::time_point deadline,
                             std::size_t wanted) {
  return line_->Read(buffer, capacity, deadline, wanted);
}

void SerialPort::DiscardInput() {
  line_->DiscardInput();
}

bool SerialPort::Abandoned() const {
  return line_->Abandoned();
}

}  // namespace OpenBlt::Session
