#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

extern char** environ;

namespace TestSupport {
namespace {

using Clock = std::chrono::steady_clock;

// How often a wait that has no descriptor to wait on (a child's end, a watcher's turn) looks again.
constexpr std::chrono::milliseconds kTick{10};

int Check(int result, const char* what) {
  if (result < 0) {
    throw std::system_error(errno, std::generic_category(), what);
  }
  return result;
}

// Moves a descriptor above 2, so that placing the child's 0 to 2 cannot overwrite one still to be placed.
int AboveStandard(int fd) {
  if (fd > STDERR_FILENO) {
    return fd;
  }
  const int moved = Check(fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1), "fcntl");
  close(fd);
  return moved;
}

int MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// The argument vector and the environment, made before fork(): after it, the child may only make
// async-signal-safe calls.
class ExecImage {
 public:
  ExecImage(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& environment)
      : arguments_{program} {
    arguments_.insert(arguments_.end(), args.begin(), args.end());
    variables_ = environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const std::string name = text.substr(0, text.find('='));
      bool replaced = false;
      for (const std::string& extra : environment) {
        replaced = replaced || extra.substr(0, extra.find('=')) == name;
      }
      if (!replaced) {
        variables_.push_back(text);
      }
    }
    for (std::string& text : arguments_) {
      argv_.push_back(text.data());
    }
    argv_.push_back(nullptr);
    for (std::string& text : variables_) {
      envp_.push_back(text.data());
    }
    envp_.push_back(nullptr);
  }

  // In the child: the program starts as from a shell, with default signal dispositions (whatever the test
  // runner ignores) and nothing blocked.
  [[noreturn]] void Exec() {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) {
      sigaction(signal, &byDefault, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argv_[0], argv_.data(), envp_.data());
    _exit(127);
  }

 private:
  std::vector<std::string> arguments_;
  std::vector<std::string> variables_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

// The child's standard descriptors as a test asks for them, and the test's read ends of the collected ones.
// Every descriptor still held is closed when it goes.
class Plumbing {
 public:
  explicit Plumbing(const std::array<ChildStream, 3>& streams) {
    for (int fd = 0; fd < 3; ++fd) {
      int ends[2];
      switch (streams[fd]) {
        case ChildStream::Collected:
          if (fd == 0) {
            throw std::invalid_argument("standard input cannot be collected");
          }
          Check(pipe2(ends, O_CLOEXEC), "pipe2");
          readEnds_[fd] = AboveStandard(ends[0]);
          childEnds_[fd] = AboveStandard(ends[1]);
          break;
        case ChildStream::Null:
          childEnds_[fd] = AboveStandard(
              Check(open("/dev/null", (fd == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC), "/dev/null"));
          break;
        case ChildStream::BrokenPipe:
          Check(pipe2(ends, O_CLOEXEC), "pipe2");
          close(ends[0]);
          childEnds_[fd] = AboveStandard(ends[1]);
          break;
        case ChildStream::Inherited:
          inherited_[fd] = true;
          break;
        case ChildStream::Closed:
          break;
      }
    }
  }
  ~Plumbing() {
    CloseChildEnds();
    for (const int end : readEnds_) {
      if (end >= 0) {
        close(end);
      }
    }
  }
  Plumbing(const Plumbing&) = delete;
  Plumbing& operator=(const Plumbing&) = delete;

  // In the child: puts the descriptors in place.
  void Place() const {
    for (int fd = 0; fd < 3; ++fd) {
      if (childEnds_[fd] >= 0) {
        dup2(childEnds_[fd], fd);
      } else if (!inherited_[fd]) {
        close(fd);
      }
    }
  }
  // In the parent, once the child has them.
  void CloseChildEnds() {
    for (int& end : childEnds_) {
      if (end >= 0) {
        close(end);
        end = -1;
      }
    }
  }
  // Hands the read end of a collected stream over to the caller (-1 where it is not collected).
  int TakeReadEnd(int fd) { return std::exchange(readEnds_[fd], -1); }

 private:
  std::array<int, 3> childEnds_{-1, -1, -1};  // -1: closed, or the test's own where `inherited_`
  std::array<bool, 3> inherited_{};
  std::array<int, 3> readEnds_{-1, -1, -1};
};

pid_t Spawn(ExecImage& image, Plumbing& plumbing) {
  const pid_t child = Check(fork(), "fork");
  if (child == 0) {
    plumbing.Place();
    image.Exec();
  }
  plumbing.CloseChildEnds();
  return child;
}

void Decode(int status, ChildResult& result) {
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
}

// Reads the child's output (`outFd`, `errFd`; -1 where not collected) until both end, then reaps the child;
// kills it once the time runs out. Closes both descriptors.
ChildResult Collect(pid_t child, int outFd, int errFd, const ChildOptions& options) {
  ChildResult result;
  const Clock::time_point deadline = Clock::now() + options.timeout;
  std::array<pollfd, 2> fds{pollfd{outFd, POLLIN, 0}, pollfd{errFd, POLLIN, 0}};  // poll ignores -1
  const auto streamsOpen = [&] { return fds[0].fd >= 0 || fds[1].fd >= 0; };
  int status = 0;
  bool reaped = false;
  char buffer[4096];
  for (;;) {
    if (options.watch) {
      options.watch(child, result.out, result.err);
    }
    if (!streamsOpen() && waitpid(child, &status, WNOHANG) == child) {
      reaped = true;
      break;
    }
    if (Clock::now() >= deadline) {
      result.timedOut = true;
      kill(child, SIGKILL);
      break;
    }
    // Without a stream to wait on, or with a watcher to call, the loop turns at least every tick.
    int wait = MillisecondsUntil(deadline);
    if (!streamsOpen() || options.watch) {
      wait = std::min(wait, static_cast<int>(kTick.count()));
    }
    const int ready = poll(fds.data(), fds.size(), wait);
    if (ready < 0 && errno != EINTR) {
      kill(child, SIGKILL);
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
        if (i == 0 && options.onOutput) {
          options.onOutput(child, result.out);
        }
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        // The end of the stream; a pseudo-terminal says EIO once the child's side is closed.
        close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  for (pollfd& entry : fds) {
    if (entry.fd >= 0) {
      close(entry.fd);
    }
  }
  if (!reaped) {
    waitpid(child, &status, 0);
  }
  Decode(status, result);
  return result;
}

}  // namespace

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const ChildOptions& options) {
  ExecImage image(program, args, options.environment);
  Plumbing plumbing(options.streams);
  const pid_t child = Spawn(image, plumbing);
  const int out = plumbing.TakeReadEnd(STDOUT_FILENO);
  const int err = plumbing.TakeReadEnd(STDERR_FILENO);
  return Collect(child, out, err, options);
}

ChildResult RunChildOnTerminal(const std::string& program, const std::vector<std::string>& args,
                               const ChildOptions& options) {
  ExecImage image(program, args, options.environment);
  int master = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 100;
  const pid_t child = Check(forkpty(&master, nullptr, nullptr, &size), "forkpty");
  if (child == 0) {
    // Raw output: a carriage return on the screen is one the program wrote, not the terminal's newline.
    termios mode{};
    tcgetattr(STDOUT_FILENO, &mode);
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(STDOUT_FILENO, TCSANOW, &mode);
    image.Exec();
  }
  fcntl(master, F_SETFD, FD_CLOEXEC);
  return Collect(child, master, -1, options);
}

BackgroundChild::BackgroundChild(const std::string& program, const std::vector<std::string>& args,
                                 ChildStream out, ChildStream err) {
  if (err == ChildStream::Collected) {
    throw std::invalid_argument("a background child's standard error cannot be collected");
  }
  ExecImage image(program, args, {});
  Plumbing plumbing({ChildStream::Null, out, err});
  pid_ = Spawn(image, plumbing);
  out_ = plumbing.TakeReadEnd(STDOUT_FILENO);
}

BackgroundChild::~BackgroundChild() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) {
    close(out_);
  }
}

std::optional<std::string> BackgroundChild::ReadLine(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    if (const std::size_t newline = read_.find('\n'); newline != std::string::npos) {
      std::string line = read_.substr(0, newline);
      read_.erase(0, newline + 1);
      return line;
    }
    if (out_ < 0) {
      return std::nullopt;
    }
    pollfd entry{out_, POLLIN, 0};
    const int ready = poll(&entry, 1, MillisecondsUntil(deadline));
    if (ready == 0) {
      return std::nullopt;
    }
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::nullopt;
    }
    char buffer[4096];
    const ssize_t got = read(out_, buffer, sizeof buffer);
    if (got > 0) {
      read_.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      close(out_);
      out_ = -1;
    }
  }
}

void BackgroundChild::Signal(int signal) const {
  if (pid_ > 0) {
    kill(pid_, signal);
  }
}

std::optional<int> BackgroundChild::Wait(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (pid_ > 0) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (Clock::now() >= deadline) {
      return std::nullopt;
    }
    // waitpid has no timeout of its own: the child's end is looked for every tick.
    poll(nullptr, 0, static_cast<int>(kTick.count()));
  }
  return status_;
}

}  // namespace TestSupport
