// SharedLibrary.h on POSIX: dlopen with a path (a name with a slash, which dlopen takes as it is and never
// searches for), RTLD_NOW so that a library with an unresolved symbol is refused at once rather than when a
// key is due, RTLD_LOCAL so that its symbols stay its own.
#include <dlfcn.h>

#include "SessionError.h"
#include "SharedLibrary.h"

namespace OpenBlt::Session {
namespace {

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
  throw SessionError("key library " + path + ": " + why, ErrorInfo{BLT_ERROR_KEY_LIBRARY, 0, 0});
}

}  // namespace

std::string SharedLibrary::PathProblem(const std::string& path) {
  if (path.empty()) {
    return "no path given";
  }
  if (path.find('/') == std::string::npos) {
    return "a name without a slash is searched for in the system's folders, not loaded from a path: give its "
           "path, as in ./" +
           path;
  }
  return {};
}

SharedLibrary::SharedLibrary(const std::string& path) : path_(path) {
  if (const std::string problem = PathProblem(path); !problem.empty()) {
    Refuse("'" + path + "'", problem);
  }
  ::dlerror();  // a reason left by an earlier call is not this one's
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* reason = ::dlerror();
    Refuse(path, std::string("cannot be loaded: ") + (reason != nullptr ? reason : "dlopen failed"));
  }
}

SharedLibrary::~SharedLibrary() {
  ::dlclose(handle_);
}

SharedLibrary::Function SharedLibrary::Find(const char* name) const {
  return reinterpret_cast<Function>(::dlsym(handle_, name));
}

}  // namespace OpenBlt::Session
