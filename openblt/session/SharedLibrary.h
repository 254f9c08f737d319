// A shared library loaded by the path it is given, never searched for (the key library of a protected ECU),
// and unloaded when its owner goes. One file per system: dlopen on POSIX (SharedLibraryPosix.cpp),
// LoadLibraryExW on Windows (SharedLibraryWin32.cpp). Every failure throws SessionError with the category
// BLT_ERROR_KEY_LIBRARY, the system's code where it has one, and the system's reason: "key library
// ./libkey.so: cannot be loaded: ./libkey.so: cannot open shared object file: No such file or directory".
#pragma once

#include <string>

namespace OpenBlt::Session {

class SharedLibrary {
 public:
  // Any function; the caller casts it to the signature the library's interface gives it.
  using Function = void (*)();

  // Empty when this system loads `path` by that path; otherwise why it would not: an empty name, and on
  // POSIX a name without a slash, which dlopen would search for.
  static std::string PathProblem(const std::string& path);

  // Loads the library at `path` (on Windows made absolute first, its dependencies looked for in its own
  // folder and the system's). Throws SessionError when PathProblem has an objection or the system refuses.
  explicit SharedLibrary(const std::string& path);
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The function the library exports as `name`; nullptr when it has none.
  Function Find(const char* name) const;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  void* handle_ = nullptr;
};

}  // namespace OpenBlt::Session
