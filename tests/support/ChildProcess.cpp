#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace TestSupport {
namespace {

using Clock = std::chrono::steady_clock;

// The argument vector is made before fork(): after it, the child may only make async-signal-safe calls.
class ArgumentVector {
 public:
  ArgumentVector(const std::string& program, const std::vector<std::string>& args) : strings_{program} {
    strings_.insert(strings_.end(), args.begin(), args.end());
    for (std::string& text : strings_) {
      pointers_.push_back(text.data());
    }
    pointers_.push_back(nullptr);
  }
  [[noreturn]] void Exec() {
    execv(pointers_[0], pointers_.data());
    _exit(127);
  }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

// Reads the child's streams until they close or the time runs out, then reaps the child.
ChildResult Collect(pid_t child, int outFd, int errFd, const ChildOptions& options) {
  ChildResult result;
  const Clock::time_point deadline = Clock::now() + options.timeout;
  std::vector<pollfd> fds;
  fds.push_back({outFd, POLLIN, 0});
  if (errFd >= 0) {
    fds.push_back({errFd, POLLIN, 0});
  }
  std::size_t open = fds.size();
  char buffer[4096];
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      result.timedOut = true;
      kill(child, SIGKILL);
      break;
    }
    const int ready = poll(fds.data(), fds.size(), static_cast<int>(left));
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
        std::string& target = i == 0 ? result.out : result.err;
        target.append(buffer, static_cast<std::size_t>(got));
        if (i == 0 && options.onOutput) {
          options.onOutput(child, result.out);
        }
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        // End of file; a pseudo-terminal says EIO once the child side is closed.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  close(outFd);
  if (errFd >= 0) {
    close(errFd);
  }
  int status = 0;
  // The streams are closed, but the child may still be on its way out.
  for (;;) {
    const pid_t reaped = waitpid(child, &status, WNOHANG);
    if (reaped == child || (reaped < 0 && errno != EINTR)) {
      break;
    }
    if (Clock::now() >= deadline) {
      result.timedOut = true;
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    usleep(5000);
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const ChildOptions& options) {
  ArgumentVector argv(program, args);
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  const pid_t child = fork();
  if (child < 0) {
    throw std::system_error(errno, std::generic_category(), "fork");
  }
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    argv.Exec();
  }
  close(out[1]);
  close(err[1]);
  return Collect(child, out[0], err[0], options);
}

ChildResult RunChildOnTerminal(const std::string& program, const std::vector<std::string>& args,
                               const ChildOptions& options) {
  ArgumentVector argv(program, args);
  int master = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 100;
  const pid_t child = forkpty(&master, nullptr, nullptr, &size);
  if (child < 0) {
    throw std::system_error(errno, std::generic_category(), "forkpty");
  }
  if (child == 0) {
    // Raw output: a carriage return on the screen is one the program wrote, not the terminal's newline.
    termios mode{};
    tcgetattr(STDOUT_FILENO, &mode);
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(STDOUT_FILENO, TCSANOW, &mode);
    argv.Exec();
  }
  fcntl(master, F_SETFD, FD_CLOEXEC);
  return Collect(child, master, -1, options);
}

}  // namespace TestSupport
