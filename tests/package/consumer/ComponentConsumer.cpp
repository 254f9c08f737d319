// A host of the installed component: the pinned text conversion and the component itself, through the
// project's include folder (NF_PROJECT_FOLDER_FORMS) or the plain include forms. Prints one line and exits 0
// when all is as the headers say.
#include <cstdio>
#include <string>

#ifdef NF_PROJECT_FOLDER_FORMS
#include <nativeflasher/flasher/AnsiString.h>
#include <nativeflasher/flasher/NativeFlasher.h>
#include <nativeflasher/host/AppLogger.h>
#else
#include "AnsiString.h"
#include "AppLogger.h"
#include "NativeFlasher.h"
#endif

int main() {
  const std::u16string port = u"/dev/ttyECU";
  if (Native::ToAnsiString(port) != "/dev/ttyECU" || Native::GetAnsiStringSize(port) != port.size() + 1) {
    std::puts("component consumer: the text conversion differs");
    return 1;
  }
  char narrow[16] = {};
  Native::WriteAnsiString(narrow, sizeof narrow, port);
  if (std::string(narrow) != "/dev/ttyECU") {
    std::puts("component consumer: WriteAnsiString wrote another text");
    return 1;
  }
  int entries = 0;
  Core::Utils::AppLogger::SetSink([&](const Core::Utils::AppLogger::LogEntry&) { ++entries; });
  {
    // Closing what was never opened is a no-op that succeeds.
    Native::NativeFlasher flasher;
    if (!flasher.CloseBootloader()) {
      std::puts("component consumer: CloseBootloader of an idle component failed");
      return 1;
    }
  }
  Core::Utils::AppLogger::SetSink({});
  std::printf("component consumer: converted, closed, %d log entries heard\n", entries);
  return 0;
}
