#include "EcuSimulator.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "FaultInjector.h"
#include "FlashMemory.h"
#include "Framer.h"
#include "LinePacer.h"
#include "MemoryFile.h"
#include "PtyEndpoint.h"
#include "XcpCodes.h"
#include "XcpSlave.h"

namespace Sim {

namespace {

using Clock = std::chrono::steady_clock;

// How long to rest when no one has the slave side open: the pty then reports a hang-up on every poll.
constexpr std::chrono::milliseconds kNoPeerRest{5};

}  // namespace

struct EcuSimulator::Impl {
  explicit Impl(Config c)
      : config(std::move(c)),
        memory(config.flash, config.sectorSize, config.bootloader, config.initialFill),
        slave(config, memory),
        faults(config.faults),
        pacer(config.baudRate) {}

  ~Impl() { Stop(); }

  void Start();
  void Stop();
  void Run();
  // Waits until `deadline` or until Stop(); false on Stop().
  bool WaitUntil(Clock::time_point deadline);
  // Handles one frame; false when the line was hung up, so the rest of the chunk is lost.
  bool Process(Framer::Packet& packet, Clock::time_point arrived);
  void Send(std::vector<std::uint8_t> frame, Clock::time_point ready);
  void Fail(const std::string& reason);

  const Config config;
  mutable std::mutex mutex;  // guards memory, slave, commands, flags and lastError
  std::condition_variable resetSignal;
  FlashMemory memory;
  XcpSlave slave;
  FaultInjector faults;  // thread only
  LinePacer pacer;       // thread only
  Framer framer;         // thread only
  std::vector<ReceivedCommand> commands;
  bool resetSeen = false;
  bool hungUp = false;
  std::string lastError;

  std::unique_ptr<PtyEndpoint> pty;
  std::string slavePath;
  int wakeFd = -1;
  std::thread thread;
};

void EcuSimulator::Impl::Start() {
  if (thread.joinable()) {
    return;
  }
  pty = std::make_unique<PtyEndpoint>();
  slavePath = pty->SlavePath();
  wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) {
    const int error = errno;
    pty.reset();
    throw std::system_error(error, std::generic_category(), "simulator: eventfd failed");
  }
  try {
    thread = std::thread([this] { Run(); });
  } catch (...) {
    ::close(wakeFd);
    wakeFd = -1;
    pty.reset();
    throw;
  }
}

void EcuSimulator::Impl::Stop() {
  if (thread.joinable()) {
    const std::uint64_t one = 1;
    while (::write(wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread.join();
  }
  if (wakeFd >= 0) {
    ::close(wakeFd);
    wakeFd = -1;
  }
  pty.reset();
}

void EcuSimulator::Impl::Fail(const std::string& reason) {
  std::lock_guard lock(mutex);
  lastError = reason;
}

bool EcuSimulator::Impl::WaitUntil(Clock::time_point deadline) {
  for (;;) {
    const Clock::time_point now = Clock::now();
    pollfd entry{wakeFd, POLLIN, 0};
    timespec wait{0, 0};
    if (deadline > now) {
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
      wait.tv_sec = static_cast<time_t>(left / 1'000'000'000);
      wait.tv_nsec = static_cast<long>(left % 1'000'000'000);
    }
    const int ready = ::ppoll(&entry, 1, &wait, nullptr);
    if (ready > 0) {
      return false;
    }
    if (ready == 0 && Clock::now() >= deadline) {
      return true;
    }
  }
}

void EcuSimulator::Impl::Run() {
  std::vector<std::uint8_t> buffer(4096);
  std::vector<Framer::Packet> packets;
  bool noPeer = false;
  for (;;) {
    if (noPeer && !WaitUntil(Clock::now() + kNoPeerRest)) {
      return;
    }
    if (!pty || pty->Fd() < 0) {
      // The line was hung up for good: wait for Stop().
      WaitUntil(Clock::time_point::max());
      return;
    }
    pollfd entries[2] = {{wakeFd, POLLIN, 0}, {pty->Fd(), POLLIN, 0}};
    int timeout = -1;
    if (const auto deadline = framer.Deadline()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      timeout = static_cast<int>(std::max<decltype(left)>(left, 0));
    }
    const int ready = ::poll(entries, 2, timeout);
    if (ready < 0 && errno != EINTR) {
      Fail(std::string("simulator: poll on ") + slavePath + " failed: " + std::strerror(errno));
      return;
    }
    if (entries[0].revents != 0) {
      return;
    }
    noPeer = false;
    if (entries[1].revents & POLLIN) {
      std::size_t received = 0;
      int error = 0;
      const Clock::time_point now = Clock::now();
      switch (pty->Read(buffer.data(), buffer.size(), received, error)) {
        case PtyEndpoint::ReadStatus::Data: {
          const Clock::time_point start = pacer.ChunkReceived(received, now);
          framer.Feed(buffer.data(), received, now, packets);
          for (Framer::Packet& packet : packets) {
            if (!Process(packet, pacer.ReceivedAt(start, packet.lastByteIndex))) {
              break;
            }
          }
          packets.clear();
          break;
        }
        case PtyEndpoint::ReadStatus::Empty:
          break;
        case PtyEndpoint::ReadStatus::NoPeer:
          framer.Reset();
          noPeer = true;
          break;
        case PtyEndpoint::ReadStatus::Failed:
          Fail("simulator: read from " + slavePath + " failed: " + std::strerror(error));
          return;
      }
    } else if (entries[1].revents & (POLLHUP | POLLERR)) {
      framer.Reset();  // the flasher closed the port; a partial frame dies with it
      noPeer = true;
    }
    framer.Expire(Clock::now());
  }
}

bool EcuSimulator::Impl::Process(Framer::Packet& packet, Clock::time_point arrived) {
  const std::uint8_t command = packet.bytes[0];
  FaultInjector::Decision decision;
  XcpSlave::Outcome outcome;
  {
    std::lock_guard lock(mutex);
    commands.push_back(ReceivedCommand{packet.bytes});
    if (faults.HangUpAt()) {
      hungUp = true;
      framer.Reset();
      if (!pty->HangUp()) {
        lastError = "simulator: hung up the line by closing the pty " + slavePath;
      }
      return false;
    }
    if (slave.Connected() || command == Xcp::kConnect) {
      decision = faults.Decide(command, slave.TargetOf(packet.bytes));
    }
    switch (decision.action) {
      case FaultInjector::Action::Ignore:
        return true;
      case FaultInjector::Action::Error:
        outcome.answer = std::vector<std::uint8_t>{Xcp::kError, decision.errorCode};
        break;
      default:
        outcome = slave.Handle(packet.bytes);
        break;
    }
  }
  if (outcome.answer) {
    std::vector<std::uint8_t> frame;
    frame.reserve(outcome.answer->size() + 1);
    frame.push_back(static_cast<std::uint8_t>(outcome.answer->size()));
    frame.insert(frame.end(), outcome.answer->begin(), outcome.answer->end());
    if (decision.action == FaultInjector::Action::Garble) {
      for (std::size_t i = 1; i < frame.size(); ++i) {
        frame[i] ^= 0x5A;  // FF/FE become A5/A4: neither a positive nor an error answer
      }
    } else if (decision.action == FaultInjector::Action::Truncate) {
      frame.resize(1 + (frame.size() - 1) / 2);  // LEN and less than half of the packet
    }
    Send(std::move(frame), arrived + outcome.work);
  }
  if (outcome.reset) {
    std::string error;
    if (!config.memoryFile.empty()) {
      try {
        std::lock_guard lock(mutex);
        WriteSRecordFile(config.memoryFile, memory);
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
    std::lock_guard lock(mutex);
    if (!error.empty()) {
      lastError = error;
    }
    resetSeen = true;
    resetSignal.notify_all();
  }
  return true;
}

void EcuSimulator::Impl::Send(std::vector<std::uint8_t> frame, Clock::time_point ready) {
  if (!pacer.Enabled()) {
    if (!WaitUntil(ready)) {
      return;
    }
    pty->Write(frame.data(), frame.size());
    return;
  }
  for (const std::uint8_t byte : frame) {
    if (!WaitUntil(pacer.NextSent(ready)) || !pty->Write(&byte, 1)) {
      return;
    }
  }
}

EcuSimulator::EcuSimulator(Config config) : impl_(std::make_unique<Impl>(std::move(config))) {}

EcuSimulator::~EcuSimulator() = default;

void EcuSimulator::Start() {
  impl_->Start();
}

void EcuSimulator::Stop() {
  impl_->Stop();
}

const std::string& EcuSimulator::SlavePath() const {
  return impl_->slavePath;
}

bool EcuSimulator::WaitForReset(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  return impl_->resetSignal.wait_for(lock, timeout, [this] { return impl_->resetSeen; });
}

std::vector<std::uint8_t> EcuSimulator::ReadMemory(std::uint32_t address, std::uint32_t length) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->memory.Read(address, length);
}

std::vector<ReceivedCommand> EcuSimulator::Commands() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->commands;
}

void EcuSimulator::WriteMemoryFile(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  WriteSRecordFile(path, impl_->memory);
}

const Config& EcuSimulator::GetConfig() const {
  return impl_->config;
}

bool EcuSimulator::HungUp() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->hungUp;
}

std::string EcuSimulator::LastError() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->lastError;
}

}  // namespace Sim
