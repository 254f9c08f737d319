// PtyPeer's end on an in-memory line (MemoryLine.h), which the library opens by the line's name.
#include "MemoryLine.h"
#include "PeerEnd.h"

namespace SessionTest {

// Holds the in-memory line by shared pointer, since the library's SerialPort keeps one to the same
// line.
struct PtyPeer::End::State {
  std::shared_ptr<MemoryLine> line = MemoryLine::Create();
  bool open = true;
};

PtyPeer::End::End() : state(std::make_unique<State>()) {}

PtyPeer::End::~End() = default;

std::string PtyPeer::End::Name() const {
  return state->line->Name();
}

bool PtyPeer::End::Open() const {
  return state->open;
}

std::optional<std::size_t> PtyPeer::End::Read(std::uint8_t* buffer, std::size_t capacity,
                                              std::chrono::milliseconds wait) {
  return state->line->PeerRead(buffer, capacity, wait);
}

std::size_t PtyPeer::End::Write(const std::uint8_t* data, std::size_t size) {
  state->line->PeerWrite(data, size);
  // PeerWrite's outcome is not looked at: the full size is reported, so the write loop in
  // PtyPeer::Handle moves on by the whole chunk.
  return size;
}

void PtyPeer::End::VirtualHangUp() {
  state->line->VirtualHangUp();
}

void PtyPeer::End::HangUp() {
  // PtyPeer::Run polls this flag through Open() and ends its thread once it is false.
  state->open = false;
  state->line->HangUp();
}

}  // namespace SessionTest
