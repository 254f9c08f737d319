/*
 * Runs ecusim as a child with both outputs on pipes, takes the pty's path from its first output
 * line and gathers its standard error until it ends. The constructor, WaitForEnd and the
 * destructor share the process id and the pipe descriptors, where -1 means there is nothing left
 * to reap or close. A failed start throws nothing and shows only as an empty port.
 */
#include "EcusimProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace CliTest {
namespace {

using Clock = std::chrono::steady_clock;

// Appends what `fd` has to `text`; false at its end (or on an error).
bool ReadSome(int fd, std::string& text) {
  char buffer[4096];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got > 0) {
    text.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  // An interrupted or not yet ready read is no end, so the caller keeps the descriptor.
  return got < 0 && (errno == EINTR || errno == EAGAIN);
}

}  // namespace

EcusimProcess::EcusimProcess(const std::vector<std::string>& args, std::chrono::milliseconds wait) {
  std::vector<std::string> strings{kEcusim};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into `strings`, which must not change until the spawn is done.
  for (std::string& text : strings) {
    argv.push_back(text.data());
  }
  argv.push_back(nullptr);
  int outPipe[2];
  int errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    return;
  }
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The duplicates lose the close-on-exec flag, so the child keeps these two and none of the
  // original pipe ends.
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  const int error = posix_spawn(&pid_, kEcusim.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // The parent's write ends are closed by now; otherwise the child's end would never show as end
  // of file.
  out_ = outPipe[0];
  err_ = errPipe[0];
  if (error != 0) {
    pid_ = -1;
    return;
  }
  std::string out;
  const Clock::time_point deadline = Clock::now() + wait;
  while (out.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    // Rounded up, so that a last 0.4 ms waits 1 ms instead of polling in a busy loop with 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (::poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) {
      return;
    }
    if (fds[1].revents != 0 && !ReadSome(err_, errText_)) {
      ::close(err_);
      // poll skips a negative descriptor and reports no events for it.
      err_ = -1;
    }
    if (fds[0].revents != 0 && !ReadSome(out_, out)) {
      return;
    }
  }
  const std::size_t end = out.find('\n');
  if (end != std::string::npos) {
    port_ = out.substr(0, end);
  }
}

EcusimProcess::~EcusimProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (const int fd : {out_, err_}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
}

EcusimProcess::Ended EcusimProcess::WaitForEnd(std::chrono::milliseconds wait) {
  Ended ended;
  const Clock::time_point deadline = Clock::now() + wait;
  // Its standard error closes when it ends.
  while (err_ >= 0 && Clock::now() < deadline) {
    pollfd fd{err_, POLLIN, 0};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (::poll(&fd, 1, static_cast<int>(left)) > 0 && !ReadSome(err_, errText_)) {
      ::close(err_);
      err_ = -1;
    }
  }
  ended.err = errText_;
  // While standard error is still open the child is left unreaped, for a later call or the
  // destructor.
  if (pid_ > 0 && err_ < 0) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    // An end by a signal also gives -1.
    ended.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return ended;
}

}  // namespace CliTest
