#include "KeySource.h"

#include <memory>
#include <mutex>

#include "AnsiString.h"
#include "openblt_ext.h"

namespace NativeC {
namespace {

// A host's callback and its context, as the library's context of the trampoline.
struct HostKeyCallback {
  nf_key_fn callback;
  void* context;
};

// Module-wide by design, as the library's key source is: the record the library holds now. Replaced under
// the mutex; the library's own lock, which a running start holds while it calls the trampoline, makes sure
// that the record is no longer used once BltSessionSetKey* has returned.
std::mutex s_keyMutex;
std::unique_ptr<HostKeyCallback> s_keyCallback;

thread_local int t_keyCallbacksRunning = 0;

uint32_t Trampoline(void* context, uint8_t requestedPrivilege, uint8_t seedLength, uint8_t const* seed,
                    uint8_t* keyLength, uint8_t* key) {
  const HostKeyCallback& host = *static_cast<const HostKeyCallback*>(context);
  struct Running {
    Running() { ++t_keyCallbacksRunning; }
    ~Running() { --t_keyCallbacksRunning; }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
  } running;
  return host.callback(host.context, requestedPrivilege, seedLength, seed, keyLength, key);
}

}  // namespace

bool InKeyCallback() {
  return t_keyCallbacksRunning > 0;
}

int SetKeyLibrary(Core::HostText path, std::string& error) {
  // An absent path sets no library, as an empty one does; any other is converted as a port name is.
  const std::string narrow = path.has_value() ? Native::ToAnsiString(path) : std::string();
  std::lock_guard lock(s_keyMutex);
  if (BltSessionSetKeyLibrary(narrow.c_str()) != BLT_RESULT_OK) {
    error = BltSessionGetLastError();
    return NF_ERROR_ARGUMENT;
  }
  if (!narrow.empty()) {
    s_keyCallback.reset();  // the library replaced the callback with the path
  }
  return NF_TRUE;
}

int SetKeyCallback(nf_key_fn callback, void* context) {
  std::unique_ptr<HostKeyCallback> next;
  if (callback != nullptr) {
    next = std::make_unique<HostKeyCallback>(HostKeyCallback{callback, context});
  }
  std::lock_guard lock(s_keyMutex);
  BltSessionSetKeyCallback(next ? Trampoline : nullptr, next.get());
  s_keyCallback = std::move(next);  // the one before is freed: the library calls it no more
  return NF_TRUE;
}

}  // namespace NativeC
