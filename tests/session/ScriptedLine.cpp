/*
 * Plays a test's deliveries back to the library by counting frames. Deliver fills the script,
 * Write records one frame per call, and Read moves the deliveries that are due into the arrived
 * bytes before it takes from them. Discard empties only what has arrived, so deliveries still in
 * the script outlive it.
 */
#include "ScriptedLine.h"

#include <algorithm>
#include <map>
#include <thread>

namespace SessionTest {
namespace {

std::map<std::string, std::weak_ptr<ScriptedLine>>& Lines() {
  static std::map<std::string, std::weak_ptr<ScriptedLine>> lines;
  return lines;
}

// Returns once `deadline` has come by the library's clock (a sleep may end a little early, as it does under
// wine).
void WaitUntil(ScriptedLine::Clock::time_point deadline) {
  while (ScriptedLine::Clock::now() < deadline) {
    std::this_thread::sleep_until(deadline);
  }
}

}  // namespace

std::shared_ptr<ScriptedLine> ScriptedLine::Create() {
  static unsigned next = 1;
  std::shared_ptr<ScriptedLine> line(new ScriptedLine("SCRIPTED" + std::to_string(next++)));
  Lines()[line->Name()] = line;
  return line;
}

std::shared_ptr<ScriptedLine> ScriptedLine::Find(const std::string& name) {
  const auto found = Lines().find(name);
  return found != Lines().end() ? found->second.lock() : nullptr;
}

void ScriptedLine::Deliver(Bytes bytes, std::size_t afterFrames, bool atDeadline) {
  script_.push_back({std::move(bytes), afterFrames, atDeadline});
}

std::size_t ScriptedLine::Read(std::uint8_t* buffer, std::size_t capacity, Clock::time_point deadline,
                               std::size_t wanted) {
  // A read whose deadline has passed moves nothing out of the script; it returns what arrived
  // earlier, up to capacity.
  if (Clock::now() < deadline) {
    // Deliveries come strictly in order: with one frame written, a front entry with afterFrames 2
    // holds back one with 1 queued behind it.
    while (arrived_.size() < wanted && !script_.empty() && script_.front().afterFrames <= frames_.size()) {
      const Delivery next = std::move(script_.front());
      script_.pop_front();
      if (next.atDeadline) {
        WaitUntil(deadline);
      }
      arrived_.insert(arrived_.end(), next.bytes.begin(), next.bytes.end());
      if (next.atDeadline) {
        // The deadline has come, so whatever is due next stays for a later read, even if wanted is
        // not reached.
        break;
      }
    }
    if (arrived_.size() < wanted) {
      WaitUntil(deadline);  // nothing else comes before it
    }
  }
  const std::size_t got = std::min(capacity, arrived_.size());
  std::copy_n(arrived_.begin(), got, buffer);
  arrived_.erase(arrived_.begin(), arrived_.begin() + static_cast<std::ptrdiff_t>(got));
  return got;
}

void ScriptedLine::Write(const std::uint8_t* data, std::size_t size) {
  frames_.emplace_back(data, data + size);
}

void ScriptedLine::Discard() {
  arrived_.clear();
}

}  // namespace SessionTest
