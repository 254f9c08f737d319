// The peer's end of a session test's line (PtyPeer::End), one file per kind: PeerEndPty.cpp (the master side
// of a pseudo-terminal), PeerEndMemory.cpp (an in-memory line, MemoryLine.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "PtyPeer.h"

namespace SessionTest {

struct PtyPeer::End {
  End();  // makes the line; throws std::system_error when it cannot
  ~End();

  // The name that the library opens: the pty's slave path, the memory line's name.
  std::string Name() const;
  // False once HangUp() closed this end.
  bool Open() const;
  // Waits at most `wait` for bytes: the number read (0: none came); nullopt while no one holds the library's
  // side.
  std::optional<std::size_t> Read(std::uint8_t* buffer, std::size_t capacity, std::chrono::milliseconds wait);
  // The bytes written, 0 when none could be.
  std::size_t Write(const std::uint8_t* data, std::size_t size);
  // The library's side is hung up; the line lives on.
  void VirtualHangUp();
  // This end closes: the line is gone.
  void HangUp();

  struct State;  // the line itself, in the kind's file
  std::unique_ptr<State> state;
};

}  // namespace SessionTest
