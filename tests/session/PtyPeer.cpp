/*
 * A worker thread plays the slave: Run collects bytes from the line's end and cuts them into
 * packets by their LEN byte, and Handle records each packet, asks the responder for a Reply and
 * carries it out. The test's thread meets the worker only through the packet list and the reply
 * count, both under mutex_, and through stop_. Responders run on the worker, so what they capture
 * by reference must outlive the peer. The free functions build the replies and the packets that
 * tests expect.
 */
#include "PtyPeer.h"

#include <algorithm>
#include <utility>

#include "PeerEnd.h"

namespace SessionTest {

void Put32(Packet& packet, std::uint32_t value, bool bigEndian) {
  for (int i = 0; i < 4; ++i) {
    // For 0x08004000 the shifts 24, 16, 8, 0 give 08 00 40 00 (big endian); 0, 8, 16, 24 give 00
    // 40 00 08.
    const int shift = bigEndian ? 24 - 8 * i : 8 * i;
    packet.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

std::uint32_t Get32(const Packet& packet, std::size_t at, bool bigEndian) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t shift = bigEndian ? 24 - 8 * i : 8 * i;
    // at() throws std::out_of_range when fewer than four bytes follow `at`. The cast comes before
    // the shift so that a high byte of 0x80 or more is shifted as unsigned.
    value |= static_cast<std::uint32_t>(packet.at(at + i)) << shift;
  }
  return value;
}

Reply Answer(const Packet& packet) {
  Reply reply;
  reply.bytes.resize(packet.size() + 1);
  // LEN is a single byte, so a packet may have at most 255 bytes. Error(0x31) becomes 02 FE 31.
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
  // Handle writes nothing for an empty reply but still counts it.
  return {};
}
Reply HangUp() {
  Reply reply;
  reply.hangUp = true;
  return reply;
}

Reply SlaveModel::Respond(const Packet& command) const {
  // An empty command would throw here; Run never passes one on, because it skips LEN 0.
  switch (command.at(0)) {
    case 0xFF: {  // CONNECT
      const std::uint8_t commMode = bigEndian ? 0x01 : 0x00;
      // The two bytes after maxCto are the 16-bit number 8 in the byte order that commMode
      // announces: 00 08 or 08 00.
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
  // Reply and model are held by value, so the responder does not depend on the caller's objects.
  return [command, reply = std::move(reply), model](const Packet& packet, std::size_t) {
    return !packet.empty() && packet[0] == command ? reply : model.Respond(packet);
  };
}

Responder ModelAnsweringFirst(std::uint8_t command, Reply reply, std::size_t times, SlaveModel model) {
  // The lambda is mutable because it counts `times` down in its own copy; a copied Responder
  // counts for itself. With times = 1 the first match gets `reply` and the second the model's
  // answer.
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

PtyPeer::PtyPeer(Responder responder) : responder_(std::move(responder)), end_(std::make_unique<End>()) {
  slavePath_ = end_->Name();
  // Started last: Run uses the other members at once, and if End throws there is no thread to
  // join.
  thread_ = std::thread([this] { Run(); });
}

PtyPeer::~PtyPeer() {
  // Run sees the flag only between reads and packets, so the join can last for a read's wait or a
  // reply's whole delay. The thread must end before end_ is destroyed.
  stop_ = true;
  thread_.join();
}

std::vector<Packet> PtyPeer::Packets() const {
  std::lock_guard lock(mutex_);
  return packets_;
}

bool PtyPeer::WaitForReplies(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Replies counted before the call satisfy it at once; false means that the time ran out.
  return changed_.wait_for(lock, timeout, [&] { return replies_ >= count; });
}

void PtyPeer::Run() {
  std::vector<std::uint8_t> pending;
  // The short read wait bounds how long an idle peer takes to notice stop_.
  while (!stop_ && end_->Open()) {
    std::uint8_t buffer[1024];
    const std::optional<std::size_t> got = end_->Read(buffer, sizeof buffer, std::chrono::milliseconds(10));
    if (!got) {
      // No one holds the library's side: the library closed it. Wait for a new open.
      pending.clear();
      // On a pty the read fails at once while the slave side is closed; the pause keeps this loop
      // from spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    pending.insert(pending.end(), buffer, buffer + *got);
    for (;;) {
      while (!pending.empty() && pending.front() == 0) {
        pending.erase(pending.begin());
      }
      // A frame is LEN plus that many bytes: 02 FE waits for a third byte. The rest stays in
      // `pending` for the next read.
      if (pending.empty() || pending.size() < 1u + pending.front()) {
        break;
      }
      const std::size_t length = pending.front();
      Packet packet(pending.begin() + 1, pending.begin() + 1 + static_cast<std::ptrdiff_t>(length));
      pending.erase(pending.begin(), pending.begin() + 1 + static_cast<std::ptrdiff_t>(length));
      Handle(packet);
      // The reply may have closed the line; frames already received behind this one are then left
      // unanswered.
      if (!end_->Open()) {
        return;
      }
    }
  }
}

void PtyPeer::Handle(const Packet& packet) {
  std::size_t index;
  {
    // The lock covers only the recording, so a slow responder or a delay does not block Packets().
    std::lock_guard lock(mutex_);
    index = packets_.size();
    packets_.push_back(packet);
  }
  const Reply reply = responder_(packet, index);
  if (reply.delay.count() > 0) {
    std::this_thread::sleep_for(reply.delay);
  }
  // A write may take only part of the bytes; the loop goes on from there and drops the rest once
  // nothing can be written.
  for (std::size_t at = 0; at < reply.bytes.size();) {
    const std::size_t chunk = reply.dribble ? 1 : reply.bytes.size() - at;
    const std::size_t written = end_->Write(reply.bytes.data() + at, chunk);
    if (written == 0) {
      break;
    }
    at += written;
    if (reply.dribble) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (reply.virtualHangUp) {
    end_->VirtualHangUp();
  }
  if (reply.hangUp) {
    end_->HangUp();
  }
  {
    std::lock_guard lock(mutex_);
    // Counted after the writes and hang-ups, so a test woken by WaitForReplies finds them done,
    // and counted even if a write failed.
    ++replies_;
  }
  changed_.notify_all();
}

Packet SetMtaPacket(std::uint32_t address, bool bigEndian) {
  Packet packet{0xF6, 0x00, 0x00, 0x00};
  Put32(packet, address, bigEndian);
  return packet;
}

Packet ProgramClearPacket(std::uint32_t length, bool bigEndian) {
  Packet packet{0xD1, 0x00, 0x00, 0x00};
  // A length of 0x8000 in little endian gives D1 00 00 00 00 80 00 00.
  Put32(packet, length, bigEndian);
  return packet;
}

Packet ProgramMaxPacket(const std::uint8_t* data, std::size_t count) {
  // This command has no count byte, unlike PROGRAM below: the data fills the packet, 254 bytes
  // when maxCtoPgm is 255.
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
