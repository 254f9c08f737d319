// A Windows host that loads the component at run time: consumer_loaded PORT FIRMWARE. LoadLibraryW takes
// nativeflasher.dll from the folder of this program (the installed tree's bin folder), GetProcAddress finds
// its entry points by their C names (NativeFlasherEntry.h). The host links only the host boundary
// (nativeflasher_host.dll, AppLogger), which the component's DLL imports too: one logger for both.
#include <windows.h>

#include <cstdio>
#include <string>

#include "ConsumerFlash.h"
#include "NativeFlasherEntry.h"
#include "Win32Error.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PORT FIRMWARE\n", argv[0]);
    return 2;
  }
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring dll(self, length);
  dll = dll.substr(0, dll.find_last_of(L'\\') + 1) + L"nativeflasher.dll";
  const HMODULE component = LoadLibraryW(dll.c_str());
  if (component == nullptr) {
    std::printf("consumer: FAILED: LoadLibraryW of nativeflasher.dll: %s\n",
                Win32::ErrorText(GetLastError()).c_str());
    return 1;
  }
  // GetProcAddress hands out a plain FARPROC; the entry points' own types are in NativeFlasherEntry.h.
  const auto create = reinterpret_cast<CreateNativeFlasherFunction>(
      reinterpret_cast<void*>(GetProcAddress(component, "CreateNativeFlasher")));
  const auto destroy = reinterpret_cast<DestroyNativeFlasherFunction>(
      reinterpret_cast<void*>(GetProcAddress(component, "DestroyNativeFlasher")));
  int code = 1;
  if (create == nullptr || destroy == nullptr) {
    std::puts("consumer: FAILED: nativeflasher.dll lacks CreateNativeFlasher or DestroyNativeFlasher");
  } else if (Core::Hardware::INativeFlashHandler* flasher = create()) {
    code = ConsumerTest::FlashAsHost(*flasher, argv[1], argv[2]);
    destroy(flasher);
  } else {
    std::puts("consumer: FAILED: CreateNativeFlasher made nothing");
  }
  FreeLibrary(component);
  return code;
}
