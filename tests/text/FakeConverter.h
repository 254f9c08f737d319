// A scripted stand-in for the text converter: records every call with its arguments and answers each with the
// next scripted value, writing the scripted bytes (as far as the given size allows). Off Windows it is
// Platform::WideCharToMultiByte (FakeConverterPosix.cpp, linked instead of platform/); on Windows it takes
// the place of the system's WideCharToMultiByte in this program's import table while a test runs
// (FakeConverterWin32.cpp), and sets the thread's last error as scripted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace FakeConverter {

struct Call {
  unsigned int codePage;
  std::uint32_t flags;
  const char16_t* wideText;
  int wideLength;
  std::u16string text;  // the code units the converter was shown
  char* multiByteText;
  int multiByteSize;
  const char* defaultChar;
  int* usedDefaultChar;
};

struct Answer {
  int result;
  std::string bytes;            // written into the destination when there is one
  unsigned long lastError = 0;  // Windows: what GetLastError() says after the call
};

// Forgets earlier calls and answers. Calls beyond the script are answered with 0.
void Script(std::vector<Answer> answers);
const std::vector<Call>& Calls();

}  // namespace FakeConverter
