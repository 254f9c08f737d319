// Crashes on purpose with an access violation. Its test is expected to fail: it proves that a crashing test
// fails the Windows leg (with wine's debugger a crashing program exits 0; scripts/wine-run.sh turns it off).
#include <cstdint>

int main(int argc, char**) {
  // Address 0 (argc is 1), which the compiler cannot know, written as a volatile object: the write is made.
  auto* volatile nowhere = reinterpret_cast<volatile int*>(static_cast<std::uintptr_t>(argc - 1));
  *nowhere = 1;
  return 0;
}
