// FakeConverter.h on POSIX: the scripted converter in the place of platform/'s Platform::WideCharToMultiByte.
#include "FakeConverter.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "WideCharToMultiByte.h"

namespace FakeConverter {
namespace {

struct Record {
  std::vector<Answer> answers;
  std::vector<Call> calls;
};

Record& State() {
  static Record record;
  return record;
}

}  // namespace

void Script(std::vector<Answer> answers) {
  State().answers = std::move(answers);
  State().calls.clear();
}

const std::vector<Call>& Calls() {
  return State().calls;
}

}  // namespace FakeConverter

namespace Platform {

int WideCharToMultiByte(unsigned int codePage, std::uint32_t flags, const char16_t* wideText, int wideLength,
                        char* multiByteText, int multiByteSize, const char* defaultChar,
                        int* usedDefaultChar) {
  auto& state = FakeConverter::State();
  std::u16string text;
  if (wideText != nullptr && wideLength > 0) {
    text.assign(wideText, static_cast<std::size_t>(wideLength));
  }
  state.calls.push_back({codePage, flags, wideText, wideLength, std::move(text), multiByteText, multiByteSize,
                         defaultChar, usedDefaultChar});
  const std::size_t index = state.calls.size() - 1;
  if (index >= state.answers.size()) {
    return 0;
  }
  const FakeConverter::Answer& answer = state.answers[index];
  if (multiByteText != nullptr && multiByteSize > 0) {
    std::memcpy(multiByteText, answer.bytes.data(),
                std::min(answer.bytes.size(), static_cast<std::size_t>(multiByteSize)));
  }
  return answer.result;
}

}  // namespace Platform
