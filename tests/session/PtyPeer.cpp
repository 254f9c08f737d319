#include "PtyPeer.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace SessionTest {
namespace {

void PutU32(Packet& packet, std::uint32_t value, bool bigEndian) {
  for (int i = 0; i < 4; ++i) {
    const int shift = bigEndian ? 24 - 8 * i : 8 * i;
    packet.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

}  // namespace

Reply Answer(const Packet& packet) {
  Reply reply;
  reply.bytes.resize(packet.size() + 1);
  reply.bytes[0] = static_cast<std::uint8_t>(packet.size());
  std::copy(packet.begin(), packet.end(), reply.bytes.begin() + 1);
  return reply;
}

Reply Positive() {
  return Answer({0xFF});
}
Reply Error(std::uint8_t code) {
  return Answer({0xFE, code});
}
Reply Silence() {
  return {};
}
Reply HangUp() {
  Reply reply;
  reply.hangUp = true;
  return reply;
}

Reply SlaveModel::Respond(const Packet& command) const {
  switch (command.at(0)) {
    case 0xFF: {  // CONNECT
      const std::uint8_t commMode = bigEndian ? 0x01 : 0x00;
      return Answer({0xFF, resource, commMode, maxCto, bigEndian ? std::uint8_t{0x00} : std::uint8_t{0x08},
                     bigEndian ? std::uint8_t{0x08} : std::uint8_t{0x00}, 0x01, 0x01});
    }
    case 0xFD:  // GET_STATUS
      return Answer({0xFF, 0x00, protection, 0x00, 0x00, 0x00});
    case 0xD2:  // PROGRAM_START
      return Answer({0xFF, 0x00, 0x00, maxCtoPgm, 0x00, 0x00, 0x00});
    default:
      return Positive();
  }
}

Responder ModelAnswering(std::uint8_t command, Reply reply, SlaveModel model) {
  return [command, reply = std::move(reply), model](const Packet& packet, std::size_t) {
    return !packet.empty() && packet[0] == command ? reply : model.Respond(packet);
  };
}

Responder ModelAnsweringFirst(std::uint8_t command, Reply reply, std::size_t times, SlaveModel model) {
  return [command, reply = std::move(reply), times, model](const Packet& packet, std::size_t) mutable {
    if (!packet.empty() && packet[0] == command && times > 0) {
      --times;
      return reply;
    }
    return model.Respond(packet);
  };
}

PtyPeer::PtyPeer(SlaveModel model)
    : PtyPeer([model](const Packet& packet, std::size_t) { return model.Respond(packet); }) {}

PtyPeer::PtyPeer(Responder responder) : responder_(std::move(responder)) {
  master_.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master_) {
    throw std::system_error(errno, std::generic_category(), "posix_openpt");
  }
  if (::grantpt(master_.Get()) != 0 || ::unlockpt(master_.Get()) != 0) {
    const int error = errno;
    master_.Reset();
    throw std::system_error(error, std::generic_category(), "grantpt/unlockpt");
  }
  char name[128];
  if (::ptsname_r(master_.Get(), name, sizeof name) != 0) {
    const int error = errno;
    master_.Reset();
    throw std::system_error(error, std::generic_category(), "ptsname_r");
  }
  slavePath_ = name;
  // The master side passes bytes as they are; the library sets the slave side raw itself.
  ::fcntl(master_.Get(), F_SETFL, ::fcntl(master_.Get(), F_GETFL) | O_NONBLOCK);
  thread_ = std::thread([this] { Run(); });
}

PtyPeer::~PtyPeer() {
  stop_ = true;
  thread_.join();
  CloseMaster();
}

void PtyPeer::CloseMaster() {
  master_.Reset();
}

std::vector<Packet> PtyPeer::Packets() const {
  std::lock_guard lock(mutex_);
  return packets_;
}

bool PtyPeer::WaitForReplies(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return replies_ >= count; });
}

void PtyPeer::Run() {
  std::vector<std::uint8_t> pending;
  while (!stop_ && master_) {
    pollfd entry{master_.Get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, 10);
    if (ready <= 0) {
      continue;
    }
    std::uint8_t buffer[1024];
    const ssize_t got = ::read(master_.Get(), buffer, sizeof buffer);
    if (got <= 0) {
      // EIO while no one holds the slave side: the library closed it. Wait for a new open.
      pending.clear();
      ::usleep(2000);
      continue;
    }
    pending.insert(pending.end(), buffer, buffer + got);
    for (;;) {
      while (!pending.empty() && pending.front() == 0) {
        pending.erase(pending.begin());
      }
      if (pending.empty() || pending.size() < 1u + pending.front()) {
        break;
      }
      const std::size_t length = pending.front();
      Packet packet(pending.begin() + 1, pending.begin() + 1 + static_cast<std::ptrdiff_t>(length));
      pending.erase(pending.begin(), pending.begin() + 1 + static_cast<std::ptrdiff_t>(length));
      Handle(packet);
      if (!master_) {
        return;
      }
    }
  }
}

void PtyPeer::Handle(const Packet& packet) {
  std::size_t index;
  {
    std::lock_guard lock(mutex_);
    index = packets_.size();
    packets_.push_back(packet);
  }
  const Reply reply = responder_(packet, index);
  if (reply.delay.count() > 0) {
    std::this_thread::sleep_for(reply.delay);
  }
  for (std::size_t at = 0; at < reply.bytes.size();) {
    const std::size_t chunk = reply.dribble ? 1 : reply.bytes.size() - at;
    const ssize_t written = ::write(master_.Get(), reply.bytes.data() + at, chunk);
    if (written <= 0) {
      break;
    }
    at += static_cast<std::size_t>(written);
    if (reply.dribble) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (reply.virtualHangUp) {
    const Common::UniqueFd slave(::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (slave) {
      ::ioctl(slave.Get(), TIOCVHANGUP);
    }
  }
  if (reply.hangUp) {
    CloseMaster();
  }
  {
    std::lock_guard lock(mutex_);
    ++replies_;
  }
  changed_.notify_all();
}

Packet SetMtaPacket(std::uint32_t address, bool bigEndian) {
  Packet packet{0xF6, 0x00, 0x00, 0x00};
  PutU32(packet, address, bigEndian);
  return packet;
}

Packet ProgramClearPacket(std::uint32_t length, bool bigEndian) {
  Packet packet{0xD1, 0x00, 0x00, 0x00};
  PutU32(packet, length, bigEndian);
  return packet;
}

Packet ProgramMaxPacket(const std::uint8_t* data, std::size_t count) {
  Packet packet{0xC9};
  packet.insert(packet.end(), data, data + count);
  return packet;
}

Packet ProgramPacket(const std::uint8_t* data, std::size_t count) {
  Packet packet{0xD0, static_cast<std::uint8_t>(count)};
  packet.insert(packet.end(), data, data + count);
  return packet;
}

}  // namespace SessionTest
