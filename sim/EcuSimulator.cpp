// The simulated ECU on every system: the slave, its faults and its pacing over the line of LineEndpoint.h (a
// pty, or a named pipe on Windows), served by a thread of its own.
#include "EcuSimulator.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "CommandLog.h"
#include "FaultInjector.h"
#include "FlashMemory.h"
#include "Framer.h"
#include "LineEndpoint.h"
#include "LinePacer.h"
#include "MemoryFile.h"
#include "MemoryPreload.h"
#include "XcpProtocol.h"
#include "XcpSlave.h"

namespace Sim {

namespace Xcp = Common::Xcp;

namespace {

using Clock = std::chrono::steady_clock;

// Probes of the line's input latency when a paced simulator starts.
constexpr int kLatencyProbes = 9;

}  // namespace

struct EcuSimulator::Impl {
  explicit Impl(Config c)
      : config(std::move(c)),
        memory(config.flash, config.sectorSize, config.bootloader, config.initialFill),
        slave(config, memory),
        faults(config.faults),
        pacer(config.baudRate, config.answerLatency),
        framer(config.frameGap) {
    if (config.answerLatency < std::chrono::microseconds(0)) {
      throw std::invalid_argument("answer latency must not be negative");
    }
    if (!config.memoryIn.empty()) {
      PreloadSRecordFile(config.memoryIn, memory);
    }
    if (!config.commandLog.empty()) {
      commandLog = std::make_unique<CommandLog>(config.commandLog, config.bigEndian);
    }
  }

  ~Impl() { Stop(); }

  void Start(const std::string& lineName);
  void Stop();
  void Run();
  // Waits until `deadline` or until Stop(); false on Stop().
  bool WaitUntil(Clock::time_point deadline);
  // The same, as close to `deadline` as the machine allows: the last byte of an answer decides when the
  // master has it, so its wait sleeps until the line's sleep lateness before its time and spins the rest.
  bool WaitExactly(Clock::time_point deadline);
  // A session has ended (see WaitForSessionEnd); the second with the mutex held.
  void EndSession();
  void EndSessionLocked();
  // Frames and handles `bytes`, read at `now`, the first of them on the line at `start`.
  void Receive(std::vector<std::uint8_t>& bytes, Clock::time_point start, Clock::time_point now);
  // Handles one frame; false when the line was hung up, so the rest of the chunk is lost. When a Flip fault
  // changed the frame's LEN, the frame is not handled: `replay` is set to its bytes as they arrived, for the
  // framer to meet them as a line would give them.
  bool Process(Framer::Packet& packet, Clock::time_point arrived, std::vector<std::uint8_t>& replay);
  void Send(std::vector<std::uint8_t> frame, Clock::time_point ready);
  void Fail(const std::string& reason);

  const Config config;
  mutable std::mutex mutex;         // guards memory, slave, commands, flags and lastError
  std::condition_variable changed;  // resetSeen, disconnectSeen or sessionEnded set
  FlashMemory memory;
  XcpSlave slave;
  FaultInjector faults;  // thread only
  LinePacer pacer;       // thread only
  Framer framer;         // thread only
  std::vector<ReceivedCommand> commands;
  std::unique_ptr<CommandLog> commandLog;  // null: none
  std::atomic<std::uint64_t> bytesReceived{0};
  std::atomic<std::uint64_t> closesSeen{0};  // see ClosesSeen
  bool resetSeen = false;
  bool disconnectSeen = false;
  bool sessionEnded = false;
  bool hungUp = false;
  bool peerSent = false;   // thread only: bytes arrived since the master last opened the line
  bool peerHeard = false;  // thread only: bytes arrived since the last close that closesSeen counts
  std::string lastError;
  Clock::time_point booted;  // frames that arrive before it are not answered

  std::unique_ptr<LineEndpoint> line;
  std::string portName;
  std::thread thread;
};

void EcuSimulator::Impl::Start(const std::string& lineName) {
  if (thread.joinable()) {
    return;
  }
  line = std::make_unique<LineEndpoint>(lineName);
  portName = line->PortName();
  booted = Clock::now() + config.bootDelay;
  if (pacer.Enabled()) {
    pacer.SetInputLatency(line->MeasureInputLatency(kLatencyProbes));
  }
  try {
    thread = std::thread([this] { Run(); });
  } catch (...) {
    line.reset();
    throw;
  }
}

void EcuSimulator::Impl::Stop() {
  if (thread.joinable()) {
    line->Wake();
    thread.join();
  }
  line.reset();
}

void EcuSimulator::Impl::EndSession() {
  std::lock_guard lock(mutex);
  EndSessionLocked();
}

void EcuSimulator::Impl::EndSessionLocked() {
  peerSent = false;  // a close that follows ends nothing more
  sessionEnded = true;
  changed.notify_all();
}

void EcuSimulator::Impl::Fail(const std::string& reason) {
  std::lock_guard lock(mutex);
  lastError = reason;
}

bool EcuSimulator::Impl::WaitUntil(Clock::time_point deadline) {
  return line->SleepUntil(deadline);
}

bool EcuSimulator::Impl::WaitExactly(Clock::time_point deadline) {
  if (!WaitUntil(deadline - line->SleepLateness())) {
    return false;
  }
  while (Clock::now() < deadline) {
  }
  return true;
}

void EcuSimulator::Impl::Run() {
  line->TuneServingThread();
  std::vector<std::uint8_t> buffer(4096);
  std::vector<std::uint8_t> chunk;
  for (;;) {
    const LineEndpoint::Input input = line->Receive(buffer.data(), buffer.size(), framer.Deadline());
    switch (input.event) {
      case LineEndpoint::Event::Woken:
        return;
      case LineEndpoint::Event::Failed:
        Fail(input.error);
        return;
      case LineEndpoint::Event::Data:
        peerSent = true;
        peerHeard = true;
        chunk.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(input.received));
        faults.NoiseToEcu(chunk);
        Receive(chunk, pacer.ChunkReceived(input.received, input.at), input.at);
        bytesReceived += input.received;
        break;
      case LineEndpoint::Event::PeerGone:
        framer.Reset();  // the flasher closed the port; a partial frame dies with it
        if (std::exchange(peerHeard, false)) {
          ++closesSeen;
        }
        if (peerSent) {
          EndSession();  // the master closed the line
        }
        break;
      case LineEndpoint::Event::Timeout:
        break;
    }
    framer.Expire(Clock::now());
  }
}

void EcuSimulator::Impl::Receive(std::vector<std::uint8_t>& bytes, Clock::time_point start,
                                 Clock::time_point now) {
  std::size_t index = 0;
  std::size_t replayed = 0;  // bytes put back into `bytes` by LEN flips
  std::optional<Framer::Packet> packet;
  std::vector<std::uint8_t> replay;
  while (index < bytes.size()) {
    index += framer.Feed(bytes.data() + index, bytes.size() - index, now, packet);
    if (!packet) {
      return;
    }
    const std::size_t last = index - 1;
    if (!Process(*packet, pacer.ReceivedAt(start, last >= replayed ? last - replayed : 0), replay)) {
      return;
    }
    if (!replay.empty()) {
      bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(index), replay.begin(), replay.end());
      replayed += replay.size();
      replay.clear();
    }
  }
}

bool EcuSimulator::Impl::Process(Framer::Packet& packet, Clock::time_point arrived,
                                 std::vector<std::uint8_t>& replay) {
  FaultInjector::Decision decision;
  XcpSlave::Outcome outcome;
  {
    std::lock_guard lock(mutex);
    if (slave.Connected() || packet[0] == Xcp::kConnect) {
      auto length = static_cast<std::uint8_t>(packet.size());
      if (faults.Flip(length, packet, slave.TargetOf(packet)) && length != packet.size()) {
        replay.push_back(length);
        replay.insert(replay.end(), packet.begin(), packet.end());
        return true;
      }
    }
    const std::uint8_t command = packet[0];
    commands.push_back(ReceivedCommand{packet});
    if (commandLog && !commandLog->Write(packet) && lastError.empty()) {
      lastError =
          "simulator: cannot write the command log '" + commandLog->Path() + "': " + std::strerror(errno);
    }
    if (faults.HangUpAt()) {
      hungUp = true;
      framer.Reset();
      if (!line->HangUp()) {
        lastError = "simulator: hung up the line by closing " + portName;
      }
      EndSessionLocked();
      return false;
    }
    if (arrived < booted) {
      return true;  // still booting: nothing is answered yet
    }
    if (slave.Connected() || command == Xcp::kConnect) {
      decision = faults.Decide(command, slave.TargetOf(packet));
    }
    switch (decision.action) {
      case FaultInjector::Action::Ignore:
        return true;
      case FaultInjector::Action::Error:
        outcome.answer = std::vector<std::uint8_t>{Xcp::kErrorAnswer, decision.errorCode};
        break;
      default:
        outcome = slave.Handle(packet);
        break;
    }
  }
  if (outcome.answer) {
    std::vector<std::uint8_t> frame;
    frame.reserve(outcome.answer->size() + 1);
    frame.push_back(static_cast<std::uint8_t>(outcome.answer->size()));
    frame.insert(frame.end(), outcome.answer->begin(), outcome.answer->end());
    FaultInjector::ApplyToAnswer(decision, frame);
    Send(std::move(frame), arrived + outcome.work);
  }
  if (outcome.EndsSession()) {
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
    resetSeen = resetSeen || outcome.reset;
    disconnectSeen = disconnectSeen || outcome.disconnect;
    EndSessionLocked();
  }
  return true;
}

void EcuSimulator::Impl::Send(std::vector<std::uint8_t> frame, Clock::time_point ready) {
  faults.NoiseFromEcu(frame);
  if (!pacer.Enabled()) {
    if (!WaitUntil(pacer.NextSent(ready))) {
      return;
    }
    line->Write(frame.data(), frame.size());
    return;
  }
  std::vector<Clock::time_point> due(frame.size());
  for (Clock::time_point& byteDue : due) {
    byteDue = pacer.NextSent(ready);
  }
  // Each byte leaves once it is due; those due by then leave together (a wait may end late, and each write
  // costs its own time), but the last one, which leaves exactly on time.
  for (std::size_t next = 0; next < frame.size();) {
    const bool last = next + 1 == frame.size();
    if (!(last ? WaitExactly(due[next]) : WaitUntil(due[next]))) {
      return;
    }
    std::size_t end = next + 1;
    const Clock::time_point now = Clock::now();
    while (end + 1 < frame.size() && due[end] <= now) {
      ++end;
    }
    if (!line->Write(&frame[next], end - next)) {
      return;
    }
    next = end;
  }
}

EcuSimulator::EcuSimulator(Config config) : impl_(std::make_unique<Impl>(std::move(config))) {}

EcuSimulator::~EcuSimulator() = default;

void EcuSimulator::Start(const std::string& lineName) {
  impl_->Start(lineName);
}

void EcuSimulator::Stop() {
  impl_->Stop();
}

const std::string& EcuSimulator::SlavePath() const {
  return impl_->portName;
}

bool EcuSimulator::WaitForReset(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [this] { return impl_->resetSeen; });
}

bool EcuSimulator::WaitForDisconnect(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [this] { return impl_->disconnectSeen; });
}

bool EcuSimulator::WaitForSessionEnd(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [this] { return impl_->sessionEnded; });
}

std::chrono::nanoseconds EcuSimulator::InputLatency() const {
  return impl_->pacer.InputLatency();  // set before the thread starts, read-only afterwards
}

std::vector<std::uint8_t> EcuSimulator::ReadMemory(std::uint32_t address, std::uint32_t length) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->memory.Read(address, length);
}

std::vector<ReceivedCommand> EcuSimulator::Commands() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->commands;
}

std::uint64_t EcuSimulator::BytesReceived() const {
  return impl_->bytesReceived.load();
}

std::uint64_t EcuSimulator::ClosesSeen() const {
  return impl_->closesSeen.load();
}

std::uint64_t EcuSimulator::PartialFramesDropped() const {
  return impl_->framer.PartialFramesDropped();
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
