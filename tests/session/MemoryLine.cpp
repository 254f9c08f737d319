/*
 * Carries bytes between two threads through a pair of queues, one per direction, under one mutex
 * and one condition variable. Writers append and notify; readers wait, then take from the front.
 * The open, lost and gone flags decide what an end gets when no bytes are there. Lines are found
 * by name through a process-wide registry with a lock of its own.
 */
#include "MemoryLine.h"

#include <algorithm>
#include <map>

namespace SessionTest {
namespace {

// The lines by name; a line leaves when its last owner drops it.
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<MemoryLine>> lines;
  unsigned next = 1;
};

Registry& Lines() {
  static Registry registry;
  return registry;
}

}  // namespace

std::shared_ptr<MemoryLine> MemoryLine::Create() {
  Registry& registry = Lines();
  const std::lock_guard lock(registry.mutex);
  // The constructor is private, so make_shared cannot reach it. The number moves on with each
  // line: MEMORY1, then MEMORY2.
  std::shared_ptr<MemoryLine> line(new MemoryLine("MEMORY" + std::to_string(registry.next++)));
  registry.lines[line->Name()] = line;
  return line;
}

std::shared_ptr<MemoryLine> MemoryLine::Find(const std::string& name) {
  Registry& registry = Lines();
  const std::lock_guard lock(registry.mutex);
  const auto found = registry.lines.find(name);
  // The registry holds weak pointers, so the entry of a destroyed line can still be found here;
  // lock() turns it into null.
  return found != registry.lines.end() ? found->second.lock() : nullptr;
}

bool MemoryLine::OpenLibraryEnd(std::string& error) {
  const std::lock_guard lock(mutex_);
  if (gone_) {
    error = "No such file or directory";
    return false;
  }
  if (libraryOpen_) {
    error = "in exclusive use by another program (Device or resource busy)";
    return false;
  }
  libraryOpen_ = true;
  libraryLost_ = false;
  return true;
}

void MemoryLine::CloseLibraryEnd() {
  {
    const std::lock_guard lock(mutex_);
    libraryOpen_ = false;
    libraryLost_ = false;
    // Bytes the peer has not read yet go with the close, so a waiting PeerRead ends with nullopt
    // instead of handing them out.
    toPeer_.clear();
  }
  changed_.notify_all();
}

bool MemoryLine::LibraryEndOpen() const {
  const std::lock_guard lock(mutex_);
  return libraryOpen_;
}

MemoryLine::Status MemoryLine::LibraryRead(std::uint8_t* buffer, std::size_t capacity, std::size_t wanted,
                                           Clock::time_point deadline, std::size_t& got) {
  std::unique_lock lock(mutex_);
  // Input that came before a hang-up is read first, then the loss shows.
  changed_.wait_until(lock, deadline, [&] { return toLibrary_.size() >= wanted || libraryLost_; });
  // Fewer bytes than wanted still count as data: with wanted 8 and 3 queued at the deadline, got
  // is 3 and the status is Data. Timeout and Lost come only when nothing was taken.
  got = std::min(capacity, toLibrary_.size());
  std::copy_n(toLibrary_.begin(), got, buffer);
  toLibrary_.erase(toLibrary_.begin(), toLibrary_.begin() + static_cast<std::ptrdiff_t>(got));
  if (got > 0) {
    return Status::Data;
  }
  return libraryLost_ ? Status::Lost : Status::Timeout;
}

bool MemoryLine::LibraryWrite(const std::uint8_t* data, std::size_t size) {
  {
    const std::lock_guard lock(mutex_);
    if (libraryLost_) {
      return false;
    }
    toPeer_.insert(toPeer_.end(), data, data + size);
  }
  changed_.notify_all();
  return true;
}

void MemoryLine::DiscardLibraryInput() {
  const std::lock_guard lock(mutex_);
  toLibrary_.clear();
}

std::optional<std::size_t> MemoryLine::PeerRead(std::uint8_t* buffer, std::size_t capacity,
                                                std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, wait, [this] { return !toPeer_.empty() || !libraryOpen_; });
  if (!libraryOpen_ && toPeer_.empty()) {
    return std::nullopt;
  }
  const std::size_t got = std::min(capacity, toPeer_.size());
  std::copy_n(toPeer_.begin(), got, buffer);
  toPeer_.erase(toPeer_.begin(), toPeer_.begin() + static_cast<std::ptrdiff_t>(got));
  return got;
}

void MemoryLine::PeerWrite(const std::uint8_t* data, std::size_t size) {
  {
    const std::lock_guard lock(mutex_);
    toLibrary_.insert(toLibrary_.end(), data, data + size);
  }
  changed_.notify_all();
}

void MemoryLine::HangUp() {
  {
    const std::lock_guard lock(mutex_);
    gone_ = true;
    libraryLost_ = libraryOpen_;
  }
  changed_.notify_all();
}

void MemoryLine::VirtualHangUp() {
  {
    const std::lock_guard lock(mutex_);
    // Unlike HangUp, this leaves gone_ alone, so the line can be opened again, but only after
    // CloseLibraryEnd, since a lost end still counts as open.
    libraryLost_ = libraryOpen_;
  }
  changed_.notify_all();
}

}  // namespace SessionTest
