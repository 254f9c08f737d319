// The owner of a Win32 handle (an event, a timer, a pipe, a file): closes it when it goes, moves but never
// copies. Null and INVALID_HANDLE_VALUE are both "none", as the Win32 calls answer either for a failure.
// Include it from Windows-only files.
#pragma once

#include <windows.h>

#include <utility>

namespace Win32 {

class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() { Reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      Reset(other.Release());
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE Get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

  // Closes the handle held (if any) and takes `handle`.
  void Reset(HANDLE handle = nullptr) {
    if (*this) {
      ::CloseHandle(handle_);
    }
    handle_ = handle;
  }
  // Gives the handle up without closing it.
  HANDLE Release() { return std::exchange(handle_, nullptr); }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace Win32
