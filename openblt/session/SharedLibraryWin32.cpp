// SharedLibrary.h on Windows: the narrow path is text in the thread's ANSI code page (as the component
// converts the host's texts), widened from there, made absolute (GetFullPathNameW, against the current
// folder) and loaded by LoadLibraryExW with that absolute path, its dependencies looked for in its own
// folder and the system's only (LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS): never
// the current folder or PATH. A DLL of the other bitness is told as such: the system only says
// ERROR_BAD_EXE_FORMAT, so the machine field of its PE header is read to say which.
#include <windows.h>

#include <cstdint>
#include <string>

#include "SessionError.h"
#include "SharedLibrary.h"
#include "Win32Error.h"
#include "Win32Text.h"

namespace OpenBlt::Session {
namespace {

[[noreturn]] void Refuse(const std::string& path, const std::string& why, DWORD code = 0) {
  throw SessionError("key library " + path + ": " + why,
                     ErrorInfo{BLT_ERROR_KEY_LIBRARY, static_cast<std::int32_t>(code), 0});
}

std::wstring FullPath(const std::wstring& path) {
  DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  while (size > 0) {
    std::wstring full(size, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length < size) {
      full.resize(length);
      return full;
    }
    size = length;  // the folder changed between the calls: try with the new size
  }
  return {};
}

// The machine of the PE image at `path` (IMAGE_FILE_MACHINE_I386, ..._AMD64, ...), 0 when it cannot be read.
WORD ImageMachine(const std::wstring& path) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return 0;
  }
  const auto readAt = [file](LONG offset, void* into, DWORD size) {
    DWORD read = 0;
    return ::SetFilePointer(file, offset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
           ::ReadFile(file, into, size, &read, nullptr) && read == size;
  };
  IMAGE_DOS_HEADER dos{};
  DWORD signature = 0;
  IMAGE_FILE_HEADER header{};
  const bool read = readAt(0, &dos, sizeof dos) && dos.e_magic == IMAGE_DOS_SIGNATURE && dos.e_lfanew > 0 &&
                    readAt(dos.e_lfanew, &signature, sizeof signature) && signature == IMAGE_NT_SIGNATURE &&
                    readAt(dos.e_lfanew + static_cast<LONG>(sizeof signature), &header, sizeof header);
  ::CloseHandle(file);
  return read ? header.Machine : 0;
}

bool Is64BitMachine(WORD machine) {
  return machine == IMAGE_FILE_MACHINE_AMD64 || machine == IMAGE_FILE_MACHINE_ARM64;
}

bool Is32BitMachine(WORD machine) {
  return machine == IMAGE_FILE_MACHINE_I386 || machine == IMAGE_FILE_MACHINE_ARMNT;
}

// Why the DLL at `path` could not be loaded, with the system's `code`.
std::string LoadFailure(const std::wstring& path, DWORD code) {
  if (code == ERROR_BAD_EXE_FORMAT) {
    constexpr bool kThis64Bit = sizeof(void*) == 8;
    const WORD machine = ImageMachine(path);
    if (kThis64Bit && Is32BitMachine(machine)) {
      return "cannot be loaded: it is a 32-bit DLL; this program is 64-bit and needs a 64-bit build of the "
             "key "
             "library";
    }
    if (!kThis64Bit && Is64BitMachine(machine)) {
      return "cannot be loaded: it is a 64-bit DLL; this program is 32-bit and needs a 32-bit build of the "
             "key "
             "library";
    }
  }
  return "cannot be loaded: " + Win32::ErrorText(code);
}

}  // namespace

std::string SharedLibrary::PathProblem(const std::string& path) {
  return path.empty() ? "no path given" : std::string();
}

SharedLibrary::SharedLibrary(const std::string& path) : path_(path) {
  if (const std::string problem = PathProblem(path); !problem.empty()) {
    Refuse("'" + path + "'", problem);
  }
  const std::wstring wide = Win32::WidenThreadCodePage(path.c_str());
  if (wide.empty()) {
    Refuse(path, "cannot be loaded: the name is not text in the thread's code page");
  }
  const std::wstring full = FullPath(wide);
  if (full.empty()) {
    const DWORD code = ::GetLastError();
    Refuse(path, "cannot be made an absolute path: " + Win32::ErrorText(code), code);
  }
  // No message box for a DLL or a dependency that cannot be loaded: the reason goes to the caller.
  DWORD errorMode = 0;
  const bool modeSet = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS, &errorMode) != 0;
  HMODULE module = ::LoadLibraryExW(full.c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  const DWORD code = ::GetLastError();
  if (modeSet) {
    ::SetThreadErrorMode(errorMode, nullptr);
  }
  if (module == nullptr) {
    Refuse(path, LoadFailure(full, code), code);
  }
  handle_ = module;
}

SharedLibrary::~SharedLibrary() {
  ::FreeLibrary(static_cast<HMODULE>(handle_));
}

SharedLibrary::Function SharedLibrary::Find(const char* name) const {
  return reinterpret_cast<Function>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace OpenBlt::Session
