// The serial line of SerialPort.h on a scripted line (ScriptedLine.h), for the framing tests: linked into the
// session module in the place of the system's lines.
#include <utility>

#include "ScriptedLine.h"
#include "SerialLine.h"
#include "SessionError.h"

namespace OpenBlt::Session {
namespace {

struct ScriptedPortLine final : SerialLine {
  ScriptedPortLine(std::string device, LineRescue* rescue) : SerialLine(std::move(device), rescue) {}

  void Open(std::uint32_t) override {
    line = SessionTest::ScriptedLine::Find(Device());
    if (!line) {
      throw SessionError(Device() + ": No such file or directory");
    }
  }
  void Close() noexcept override {}

  bool Write(const std::uint8_t* data, std::size_t size, Clock::time_point) override {
    line->Write(data, size);
    return true;
  }
  std::size_t Read(std::uint8_t* buffer, std::size_t capacity, Clock::time_point deadline,
                   std::size_t wanted) override {
    return line->Read(buffer, capacity, deadline, wanted);
  }
  void DiscardInput() override { line->Discard(); }

  std::shared_ptr<SessionTest::ScriptedLine> line;
};

}  // namespace

std::unique_ptr<SerialLine> MakeSystemLine(std::string device, LineRescue* rescue) {
  return std::make_unique<ScriptedPortLine>(std::move(device), rescue);
}

}  // namespace OpenBlt::Session
