// ChildSet on Windows: CreateProcessW in a process group of its own (CREATE_NEW_PROCESS_GROUP, so that the
// console's Ctrl-C reaches only the parent, which passes it on as Ctrl-Break), every child in a job object
// that kills them when the parent's handle to it goes (the parent killed outright), anonymous pipes read by
// one thread each, and a console control handler for the parent's own events. Windows has no signals: Ctrl-C,
// Ctrl-Break, a closed console and logoff or shutdown arrive as SIGINT, SIGBREAK, SIGHUP and SIGTERM events;
// SignalAll sends a child's group Ctrl-Break, or ends the child at once for SIGKILL.
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "ChildSet.h"
#include "Interrupt.h"
#include "LineSplitter.h"
#include "Utf.h"
#include "Win32Error.h"

namespace Cli {
namespace {

// How long a closing console, a logoff or a shutdown is held up so that the children can close their
// sessions: the system ends the process when the handler returns.
constexpr DWORD kCloseGrace = 4500;

[[noreturn]] void ThrowLastError(const std::string& what) {
  const DWORD error = ::GetLastError();
  throw std::system_error(static_cast<int>(error), std::system_category(),
                          what + ": " + Win32::ErrorText(error));
}

std::wstring Wide(const std::string& text) {
  const std::u16string units = Core::ToUtf16(text);
  return std::wstring(units.begin(), units.end());
}

// One argument as CommandLineToArgvW reads it back: quoted where it has blanks or quotes, a quote escaped
// with a backslash, and backslashes doubled where a quote follows them.
void AppendArgument(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) {
    line += L' ';
  }
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

// The parent's environment less the variables named in `unset`, as CreateProcessW takes it.
std::wstring Environment(const std::vector<std::string>& unset) {
  std::wstring block;
  wchar_t* strings = ::GetEnvironmentStringsW();
  if (strings == nullptr) {
    return L"\0\0";
  }
  for (const wchar_t* entry = strings; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::wstring text(entry);
    bool keep = true;
    for (const std::string& name : unset) {
      const std::wstring prefix = Wide(name) + L"=";
      keep = keep && _wcsnicmp(text.c_str(), prefix.c_str(), prefix.size()) != 0;
    }
    if (keep) {
      block += text;
      block += L'\0';
    }
  }
  ::FreeEnvironmentStringsW(strings);
  block += L'\0';
  return block;
}

struct Child {
  HANDLE process = nullptr;
  DWORD pid = 0;
  bool killed = false;  // ended by SignalAll(SIGKILL)
  bool reaped = false;  // its Exited event has been handed out
  std::thread out;
  std::thread err;
};

}  // namespace

struct ChildSet::Impl {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Event> events;
  std::deque<Child> children;  // a deque: the reader threads keep references to their child
  HANDLE job = nullptr;

  // The set whose parent takes the console's events now; the handler runs on a thread of its own.
  static std::atomic<Impl*> current;
  static BOOL WINAPI OnControl(DWORD control);

  void Push(Event event) {
    {
      const std::lock_guard lock(mutex);
      events.push_back(std::move(event));
    }
    changed.notify_all();
  }

  // A reader thread: the lines of one pipe, without their line ends; when the pipe ends and the other
  // reader is done too, the child's end.
  void Read(std::size_t index, HANDLE pipe, Event::Kind kind, std::shared_ptr<std::atomic<int>> readers) {
    LineSplitter lines;
    const auto onLine = [&](std::string line) { Push({kind, index, std::move(line)}); };
    char chunk[8192];
    DWORD got = 0;
    while (::ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0) {
      lines.Feed(std::string_view(chunk, got), onLine);
    }
    ::CloseHandle(pipe);
    lines.Finish(onLine);
    if (--*readers == 0) {
      Child* child = nullptr;
      {
        const std::lock_guard lock(mutex);
        child = &children[index];
      }
      ::WaitForSingleObject(child->process, INFINITE);
      DWORD code = 1;
      ::GetExitCodeProcess(child->process, &code);
      Event event{Event::Kind::Exited, index, {}};
      const std::lock_guard lock(mutex);
      if (child->killed) {
        event.signal = SIGKILL;
      } else {
        event.exitCode = static_cast<int>(code);
      }
      events.push_back(std::move(event));
      changed.notify_all();
    }
  }
};

std::atomic<ChildSet::Impl*> ChildSet::Impl::current{nullptr};

BOOL WINAPI ChildSet::Impl::OnControl(DWORD control) {
  Impl* impl = current.load();
  if (impl == nullptr) {
    return FALSE;
  }
  Event event{Event::Kind::Signal, 0, {}};
  event.signal = control == CTRL_C_EVENT       ? SIGINT
                 : control == CTRL_BREAK_EVENT ? SIGBREAK
                 : control == CTRL_CLOSE_EVENT ? SIGHUP
                                               : SIGTERM;
  impl->Push(event);
  if (control != CTRL_C_EVENT && control != CTRL_BREAK_EVENT) {
    ::Sleep(kCloseGrace);  // the process ends when this returns
  }
  return TRUE;
}

ChildSet::ChildSet() : impl_(std::make_unique<Impl>()) {
  impl_->job = ::CreateJobObjectW(nullptr, nullptr);
  if (impl_->job == nullptr) {
    ThrowLastError("CreateJobObjectW for the children");
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ::SetInformationJobObject(impl_->job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  Impl::current = impl_.get();
  ::SetConsoleCtrlHandler(Impl::OnControl, TRUE);
}

ChildSet::~ChildSet() {
  ::SetConsoleCtrlHandler(Impl::OnControl, FALSE);
  Impl::current = nullptr;
  for (Child& child : impl_->children) {
    ::TerminateProcess(child.process, 1);  // harmless for one that has ended
  }
  for (Child& child : impl_->children) {
    for (std::thread* reader : {&child.out, &child.err}) {
      if (reader->joinable()) {
        reader->join();  // its pipe ends with the child
      }
    }
    ::CloseHandle(child.process);
  }
  ::CloseHandle(impl_->job);
}

std::size_t ChildSet::Start(const std::string& program, const std::vector<std::string>& args,
                            const std::vector<std::string>& unset) {
  std::wstring commandLine;
  AppendArgument(commandLine, Wide(program));
  for (const std::string& arg : args) {
    AppendArgument(commandLine, Wide(arg));
  }
  std::wstring environment = Environment(unset);

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  const HANDLE null = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                    OPEN_EXISTING, 0, nullptr);
  const auto closeAll = [&] {
    for (const HANDLE handle : {outRead, outWrite, errRead, errWrite, null}) {
      if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(handle);
      }
    }
  };
  if (null == INVALID_HANDLE_VALUE || !::CreatePipe(&outRead, &outWrite, &inherit, 0) ||
      !::CreatePipe(&errRead, &errWrite, &inherit, 0)) {
    const DWORD error = ::GetLastError();
    closeAll();
    ::SetLastError(error);
    ThrowLastError("pipes for a child's output");
  }
  // Only the child's ends are inherited.
  ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION started{};
  // Suspended until it is in the job, so that no grandchild escapes it.
  if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED,
                        environment.data(), nullptr, &startup, &started)) {
    const DWORD error = ::GetLastError();
    closeAll();
    ::SetLastError(error);
    ThrowLastError("cannot start " + program);
  }
  ::AssignProcessToJobObject(impl_->job, started.hProcess);
  ::ResumeThread(started.hThread);
  ::CloseHandle(started.hThread);
  ::CloseHandle(outWrite);
  ::CloseHandle(errWrite);
  ::CloseHandle(null);

  std::size_t index = 0;
  {
    const std::lock_guard lock(impl_->mutex);
    index = impl_->children.size();
    impl_->children.emplace_back();
    impl_->children.back().process = started.hProcess;
    impl_->children.back().pid = started.dwProcessId;
  }
  Child& child = impl_->children.back();
  const auto readers = std::make_shared<std::atomic<int>>(2);
  child.out = std::thread(&Impl::Read, impl_.get(), index, outRead, Event::Kind::OutLine, readers);
  child.err = std::thread(&Impl::Read, impl_.get(), index, errRead, Event::Kind::ErrLine, readers);
  return index;
}

std::vector<ChildSet::Event> ChildSet::Poll(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait_for(lock, timeout, [this] { return !impl_->events.empty(); });
  std::vector<Event> events(std::make_move_iterator(impl_->events.begin()),
                            std::make_move_iterator(impl_->events.end()));
  impl_->events.clear();
  for (const Event& event : events) {
    if (event.kind == Event::Kind::Exited) {
      impl_->children[event.child].reaped = true;
    }
  }
  return events;
}

void ChildSet::SignalAll(int signal) {
  const std::lock_guard lock(impl_->mutex);
  for (Child& child : impl_->children) {
    if (child.reaped) {
      continue;
    }
    if (signal == SIGKILL) {
      child.killed = true;
      ::TerminateProcess(child.process, 1);
    } else {
      ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, child.pid);
    }
  }
}

std::size_t ChildSet::Running() const {
  const std::lock_guard lock(impl_->mutex);
  std::size_t running = 0;
  for (const Child& child : impl_->children) {
    running += child.reaped ? 0 : 1;
  }
  return running;
}

int ChildSet::ProcessId(std::size_t child) const {
  const std::lock_guard lock(impl_->mutex);
  const Child& entry = impl_->children.at(child);
  return entry.reaped ? -1 : static_cast<int>(entry.pid);
}

std::string OwnProgram(const char* argv0) {
  wchar_t path[32768];
  const DWORD length = ::GetModuleFileNameW(nullptr, path, 32768);
  if (length == 0 || length >= 32768) {
    return argv0;
  }
  return Core::ToUtf8(std::u16string(path, path + length));
}

}  // namespace Cli
