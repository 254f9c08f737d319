// FakeConverter.h on Windows. The component calls the system's WideCharToMultiByte, which this program
// imports from kernel32.dll: Script() puts the fake in that import's slot (__imp_WideCharToMultiByte, the
// pointer every call in this program goes through), and a test listener puts the system's function back when
// each test ends, so that nothing else in the program (GoogleTest, the C runtime) ever meets the fake.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "FakeConverter.h"

// The import slot of the system's converter, as the import library names it.
extern "C" decltype(&::WideCharToMultiByte) __imp_WideCharToMultiByte;

namespace FakeConverter {
namespace {

struct Record {
  std::vector<Answer> answers;
  std::vector<Call> calls;
  decltype(&::WideCharToMultiByte) system = nullptr;  // the slot's own value while the fake is in it
};

Record& State() {
  static Record record;
  return record;
}

int WINAPI Fake(UINT codePage, DWORD flags, LPCWCH wideText, int wideLength, LPSTR multiByteText,
                int multiByteSize, LPCCH defaultChar, LPBOOL usedDefaultChar) {
  auto& state = State();
  const auto* units = reinterpret_cast<const char16_t*>(wideText);
  std::u16string text;
  if (units != nullptr && wideLength > 0) {
    text.assign(units, static_cast<std::size_t>(wideLength));
  }
  state.calls.push_back({codePage, flags, units, wideLength, std::move(text), multiByteText, multiByteSize,
                         defaultChar, reinterpret_cast<int*>(usedDefaultChar)});
  const std::size_t index = state.calls.size() - 1;
  if (index >= state.answers.size()) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const Answer& answer = state.answers[index];
  if (multiByteText != nullptr && multiByteSize > 0) {
    std::memcpy(multiByteText, answer.bytes.data(),
                std::min(answer.bytes.size(), static_cast<std::size_t>(multiByteSize)));
  }
  ::SetLastError(answer.lastError);
  return answer.result;
}

// Writes the import slot, which the loader may have left read-only.
void SetSlot(decltype(&::WideCharToMultiByte) function) {
  DWORD previous = 0;
  ::VirtualProtect(&__imp_WideCharToMultiByte, sizeof function, PAGE_READWRITE, &previous);
  __imp_WideCharToMultiByte = function;
  ::VirtualProtect(&__imp_WideCharToMultiByte, sizeof function, previous, &previous);
}

void Install() {
  auto& state = State();
  if (state.system == nullptr) {
    state.system = __imp_WideCharToMultiByte;
    SetSlot(&Fake);
  }
}

void Uninstall() {
  auto& state = State();
  if (state.system != nullptr) {
    SetSlot(std::exchange(state.system, nullptr));
  }
}

class UninstallAfterEachTest : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo&) override { Uninstall(); }
};

const bool kListening = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new UninstallAfterEachTest);
  return true;
}();

}  // namespace

void Script(std::vector<Answer> answers) {
  State().answers = std::move(answers);
  State().calls.clear();
  Install();
}

const std::vector<Call>& Calls() {
  return State().calls;
}

}  // namespace FakeConverter
