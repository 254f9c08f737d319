// The serial line of SerialPort.h on an in-memory line (MemoryLine.h), for the session tests where the system
// has no pseudo-terminals: linked into the session module in the place of the system's lines. Its texts and
// categories are those of the POSIX line on a pty, which the tests expect: a line that is not there, one in
// use, one hung up. The rates, the open's preconditions and the abandonment are the portable part's
// (SerialLine.h).
#include <algorithm>
#include <cerrno>
#include <utility>

#include "LineRescue.h"
#include "MemoryLine.h"
#include "SerialLine.h"
#include "SessionError.h"

namespace OpenBlt::Session {
namespace {

struct MemoryPortLine final : SerialLine {
  MemoryPortLine(std::string device, LineRescue* rescue) : SerialLine(std::move(device), rescue) {}

  void Open(std::uint32_t) override {
    std::shared_ptr<SessionTest::MemoryLine> found = SessionTest::MemoryLine::Find(Device());
    std::string error = "No such file or directory";
    const std::string missing = error;
    if (!found || !found->OpenLibraryEnd(error)) {
      // A line that is gone is missing as one never made; an open one is in use.
      const bool gone = error == missing;
      throw SessionError(Device() + ": " + error, gone ? ErrorInfo{BLT_ERROR_PORT_NOT_FOUND, ENOENT, 0}
                                                       : ErrorInfo{BLT_ERROR_PORT_IN_USE, EBUSY, 0});
    }
    line = std::move(found);
    line->DiscardLibraryInput();
    if (Rescue() != nullptr) {
      Rescue()->Arm(GiveUp, this);
    }
  }

  void Close() noexcept override {
    if (line && DisarmRescue()) {
      line->CloseLibraryEnd();
    }
  }

  bool Write(const std::uint8_t* data, std::size_t size, Clock::time_point) override {
    CheckNotAbandoned();
    if (!line->LibraryWrite(data, size)) {
      Lost();
    }
    return true;
  }

  std::size_t Read(std::uint8_t* buffer, std::size_t capacity, Clock::time_point deadline,
                   std::size_t wanted) override {
    CheckNotAbandoned();
    if (capacity == 0) {
      return 0;
    }
    std::size_t got = 0;
    switch (
        line->LibraryRead(buffer, capacity, std::clamp<std::size_t>(wanted, 1, capacity), deadline, got)) {
      case SessionTest::MemoryLine::Status::Data:
        return got;
      case SessionTest::MemoryLine::Status::Timeout:
        return 0;
      case SessionTest::MemoryLine::Status::Lost:
        break;
    }
    Lost();
  }

  void DiscardInput() override {
    CheckNotAbandoned();
    line->DiscardLibraryInput();
  }

  [[noreturn]] void Lost() const {
    Fail("line hung up", "Input/output error", ErrorInfo{BLT_ERROR_LINE_LOST, EIO, 0}, true);
  }

  static bool GiveUp(void* opaque) noexcept {
    static_cast<MemoryPortLine*>(opaque)->line->CloseLibraryEnd();
    return true;
  }

  std::shared_ptr<SessionTest::MemoryLine> line;
};

}  // namespace

std::unique_ptr<SerialLine> MakeSystemLine(std::string device, LineRescue* rescue) {
  return std::make_unique<MemoryPortLine>(std::move(device), rescue);
}

}  // namespace OpenBlt::Session
