/*
 * Keeps the one State that the C functions write and the tests read. Reset installs a script; each
 * recorded call then goes through Record, takes its result and last error from that script, often
 * by way of Answered, and is read back through Calls. Abandon calls live in a separate log of
 * atomics and are merged into the list when it is read. Nothing here takes a lock, so recording
 * and reading belong on one thread, with the abandon log as the part a signal handler may touch.
 */
#include "DoubleState.h"

#include <algorithm>
#include <utility>

namespace Double {
namespace Detail {

State& GetState() {
  static State state;
  return state;
}

AbandonLog& Abandons() {
  static AbandonLog log;
  return log;
}

// The reference points into the vector and holds until the next Record or Reset, so callers add
// text, data or settings to it before anything else is recorded.
Call& Record(std::string function, std::vector<std::uint64_t> args) {
  Call call;
  call.function = std::move(function);
  call.args = std::move(args);
  GetState().calls.push_back(std::move(call));
  // Published after the push: an abandon that interrupts between the two still sees the old number
  // and is placed before this call.
  Abandons().recorded.store(GetState().calls.size());
  return GetState().calls.back();
}

void SnapshotSettings(Call& call) {
  const State& state = GetState();
  call.sessionSettings = state.sessionSettings;
  call.transportSettings = state.transportSettings;
  if (state.sessionSettings != nullptr) {
    // The cast takes the records to be of the XCP and RS232 types whatever types BltSessionInit
    // was given, and they must still be alive when BltSessionStart reads them again.
    call.xcp = *static_cast<const t_blt_session_settings_xcp_v10*>(state.sessionSettings);
  }
  if (state.transportSettings != nullptr) {
    call.transport = *static_cast<const t_blt_transport_settings_xcp_v10_rs232*>(state.transportSettings);
    if (call.transport->portName != nullptr) {
      call.portName = call.transport->portName;
    }
  }
}

std::uint32_t Answered(const std::vector<Answer>& answers, std::size_t index, std::uint32_t plain,
                       LastError& error, const LastError& scripted) {
  // An entry sets the error even when its result is OK, which is how a scripted success clears it.
  // A plain success leaves `error` alone.
  if (index < answers.size()) {
    error = answers[index].error;
    return answers[index].result;
  }
  if (plain != BLT_RESULT_OK) {
    error = scripted;
  }
  return plain;
}

const char* HandOut(const std::string& text, std::string& kept) {
  if (!GetState().script.reword) {
    // Points into the stored error, so it holds until that error changes; a reworded text holds
    // until the same module's next one.
    return text.c_str();
  }
  kept = Reworded(text);
  return kept.c_str();
}

}  // namespace Detail

ScriptedSegment MakeSegment(std::uint32_t address, std::uint32_t length) {
  ScriptedSegment segment;
  segment.address = address;
  segment.data.resize(length);
  for (std::uint32_t i = 0; i < length; ++i) {
    // `i * 7` repeats its low byte every 256 bytes, and `i >> 8` tells those blocks apart: at
    // 0x1000, byte 0 is 0x00 and byte 256 is 0x01.
    segment.data[i] = static_cast<std::uint8_t>((i * 7u) ^ (i >> 8) ^ (address >> 4));
  }
  return segment;
}

LoadAnswer LoadSucceeds(std::optional<std::vector<ScriptedSegment>> segments) {
  LoadAnswer answer;
  answer.segments = std::move(segments);
  return answer;
}

LoadAnswer LoadFails(LastError error) {
  LoadAnswer answer;
  answer.result = BLT_RESULT_ERROR_GENERIC;
  answer.error = std::move(error);
  return answer;
}

std::string Reworded(const std::string& text) {
  if (text.empty()) {
    return text;  // empty stays empty: it says "no failure"
  }
  // The words in reverse order, each in upper case, behind a marker: no phrase of the original survives.
  std::string reworded = "[reworded]";
  std::size_t end = text.size();
  while (end > 0) {
    // Walks from the end to the front: "No such file" becomes "[reworded] FILE SUCH NO". When no
    // space is left, `end` turns 0 and the loop stops.
    const std::size_t space = text.rfind(' ', end - 1);
    const std::size_t begin = space == std::string::npos ? 0 : space + 1;
    std::string word = text.substr(begin, end - begin);
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) {
      return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    });
    reworded += " " + word;
    end = space == std::string::npos ? 0 : space;
  }
  return reworded;
}

void Reset(Script script) {
  Detail::GetState() = Detail::State{};
  Detail::AbandonLog& abandons = Detail::Abandons();
  // Old entries of `before` may stay, since they are read only below `count`.
  abandons.recorded = 0;
  abandons.count = 0;
  Detail::State& state = Detail::GetState();
  state.script = std::move(script);
  // Reads `state.script`, because the parameter has just been moved from.
  state.sessionError = {state.script.sessionLastError, state.script.sessionErrorInfo};
  state.firmwareError = {state.script.firmwareLastError, state.script.firmwareErrorInfo};
  state.verifyReport = state.script.verifyReport;
}

const std::vector<Call>& Calls() {
  Detail::State& state = Detail::GetState();
  const Detail::AbandonLog& abandons = Detail::Abandons();
  const unsigned count = std::min(abandons.count.load(), kMaxAbandons);
  // Both lists only grow between resets, so equal sizes mean equal contents.
  if (state.merged.size() == state.calls.size() + count) {
    return state.merged;  // nothing new: references handed out before stay good
  }
  state.merged.clear();
  unsigned next = 0;
  // Runs one step past the last call, to place abandons that came after it. With three calls and
  // `before` holding 1 and 2, the order is call, abandon, call, abandon, call.
  for (std::size_t i = 0; i <= state.calls.size(); ++i) {
    while (next < count && abandons.before[next].load() <= i) {
      Call abandon;
      abandon.function = "BltSessionAbandonPort";
      state.merged.push_back(std::move(abandon));
      ++next;
    }
    if (i < state.calls.size()) {
      state.merged.push_back(state.calls[i]);
    }
  }
  return state.merged;
}

std::vector<std::string> CallNames() {
  std::vector<std::string> names;
  for (const Call& call : Calls()) {
    names.push_back(call.function);
  }
  return names;
}

unsigned AbandonCount() {
  return Detail::Abandons().count.load();
}

std::vector<Call> CallsOf(const std::string& function) {
  std::vector<Call> result;
  for (const Call& call : Calls()) {
    if (call.function == function) {
      result.push_back(call);
    }
  }
  return result;
}

std::uint32_t VerifyMode() {
  return Detail::GetState().verifyMode;
}

t_blt_trace_fn TraceHook() {
  return Detail::GetState().traceHook;
}

t_blt_key_fn KeyCallback() {
  return Detail::GetState().keyCallback;
}

}  // namespace Double
