// ChildSet on POSIX: fork and execve (the child sets its process group and, on Linux, asks for SIGTERM when
// the parent dies), pipes read by poll, a self-pipe that the signal handler writes the signal's number to.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>
#include <string_view>
#include <system_error>
#include <utility>

#include "ChildSet.h"
#include "LineSplitter.h"

extern char** environ;

namespace Cli {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The write end of the self-pipe, for the handler; -1 when no ChildSet takes signals.
volatile sig_atomic_t signalPipe = -1;

void OnSignal(int signal) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  if (signalPipe >= 0) {
    [[maybe_unused]] const ssize_t written = ::write(signalPipe, &number, 1);
  }
  errno = saved;
}

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
  LineSplitter outLines;
  LineSplitter errLines;
};

}  // namespace

struct ChildSet::Impl {
  std::vector<Child> children;
  int signalRead = -1;
  int signalWrite = -1;
  std::array<struct sigaction, std::size(kSignals)> previous{};

  // Reads what a pipe has; complete lines become events; at the end the rest does too and the pipe closes.
  void Drain(std::size_t index, bool isOut, std::vector<Event>& events) {
    Child& child = children[index];
    int& fd = isOut ? child.out : child.err;
    LineSplitter& lines = isOut ? child.outLines : child.errLines;
    char chunk[8192];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
      return;
    }
    const Event::Kind kind = isOut ? Event::Kind::OutLine : Event::Kind::ErrLine;
    const auto onLine = [&](std::string line) { events.push_back({kind, index, std::move(line)}); };
    if (got > 0) {
      lines.Feed(std::string_view(chunk, static_cast<std::size_t>(got)), onLine);
    }
    if (got <= 0) {
      lines.Finish(onLine);
      ::close(fd);
      fd = -1;
    }
  }

  // Reaps a child whose pipes are both closed.
  void Reap(std::size_t index, bool wait, std::vector<Event>& events) {
    Child& child = children[index];
    if (child.pid < 0 || child.out >= 0 || child.err >= 0) {
      return;
    }
    int status = 0;
    const pid_t done = ::waitpid(child.pid, &status, wait ? 0 : WNOHANG);
    if (done != child.pid) {
      return;
    }
    child.pid = -1;
    Event event{Event::Kind::Exited, index, {}};
    if (WIFEXITED(status)) {
      event.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      event.signal = WTERMSIG(status);
    }
    events.push_back(event);
  }
};

ChildSet::ChildSet() : impl_(std::make_unique<Impl>()) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    ThrowErrno("pipe2 for the signals");
  }
  impl_->signalRead = ends[0];
  impl_->signalWrite = ends[1];
  signalPipe = ends[1];
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], &action, &impl_->previous[i]);
  }
}

ChildSet::~ChildSet() {
  for (Child& child : impl_->children) {
    if (child.pid > 0) {
      ::kill(-child.pid, SIGKILL);
      ::waitpid(child.pid, nullptr, 0);
    }
    for (const int fd : {child.out, child.err}) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], &impl_->previous[i], nullptr);
  }
  signalPipe = -1;
  ::close(impl_->signalRead);
  ::close(impl_->signalWrite);
}

std::size_t ChildSet::Start(const std::string& program, const std::vector<std::string>& args,
                            const std::vector<std::string>& unset) {
  // Everything the child needs is made before fork(): after it, only async-signal-safe calls.
  std::vector<std::string> strings{program};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& text : strings) {
    argv.push_back(text.data());
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    bool keep = true;
    for (const std::string& name : unset) {
      keep = keep && !(std::strncmp(*entry, name.c_str(), name.size()) == 0 && (*entry)[name.size()] == '=');
    }
    if (keep) {
      envp.push_back(*entry);
    }
  }
  envp.push_back(nullptr);

  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ThrowErrno("pipe2 for a child's output");
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(out[0]);
    ::close(out[1]);
    errno = error;
    ThrowErrno("pipe2 for a child's errors");
  }
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  [[maybe_unused]] const pid_t parent = ::getpid();
  const pid_t pid = null < 0 ? -1 : ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
#ifdef __linux__
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) {
      _exit(127);  // the parent died before the request took
    }
#endif
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (const int signal : kSignals) {
      ::sigaction(signal, &byDefault, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(null, STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  const int error = errno;
  if (null >= 0) {
    ::close(null);
  }
  ::close(out[1]);
  ::close(err[1]);
  if (pid < 0) {
    ::close(out[0]);
    ::close(err[0]);
    errno = error;
    ThrowErrno("cannot start " + program);
  }
  // Set here too, so that the group exists before the parent signals it, whoever runs first.
  ::setpgid(pid, pid);
  ::fcntl(out[0], F_SETFL, O_NONBLOCK);
  ::fcntl(err[0], F_SETFL, O_NONBLOCK);
  impl_->children.push_back({pid, out[0], err[0], {}, {}});
  return impl_->children.size() - 1;
}

std::vector<ChildSet::Event> ChildSet::Poll(std::chrono::milliseconds timeout) {
  std::vector<pollfd> fds{{impl_->signalRead, POLLIN, 0}};
  std::vector<std::pair<std::size_t, bool>> owners{{0, false}};
  for (std::size_t i = 0; i < impl_->children.size(); ++i) {
    const Child& child = impl_->children[i];
    if (child.out >= 0) {
      fds.push_back({child.out, POLLIN, 0});
      owners.emplace_back(i, true);
    }
    if (child.err >= 0) {
      fds.push_back({child.err, POLLIN, 0});
      owners.emplace_back(i, false);
    }
  }
  std::vector<Event> events;
  const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
  if (ready < 0 && errno != EINTR) {
    ThrowErrno("poll over the children");
  }
  if (ready > 0) {
    if (fds[0].revents != 0) {
      unsigned char numbers[16];
      const ssize_t got = ::read(impl_->signalRead, numbers, sizeof numbers);
      for (ssize_t i = 0; i < got; ++i) {
        Event event{Event::Kind::Signal, 0, {}};
        event.signal = numbers[i];
        events.push_back(event);
      }
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents != 0) {
        impl_->Drain(owners[i].first, owners[i].second, events);
      }
    }
  }
  for (std::size_t i = 0; i < impl_->children.size(); ++i) {
    impl_->Reap(i, false, events);  // both pipes closed: the child has ended or is about to
  }
  return events;
}

void ChildSet::SignalAll(int signal) {
  for (const Child& child : impl_->children) {
    if (child.pid > 0) {
      ::kill(-child.pid, signal);
    }
  }
}

std::size_t ChildSet::Running() const {
  std::size_t running = 0;
  for (const Child& child : impl_->children) {
    running += child.pid > 0 ? 1 : 0;
  }
  return running;
}

int ChildSet::ProcessId(std::size_t child) const {
  return impl_->children.at(child).pid;
}

std::string OwnProgram(const char* argv0) {
#ifdef __linux__
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length > 0) {
    return std::string(path, static_cast<std::size_t>(length));
  }
#endif
  return argv0;
}

}  // namespace Cli
