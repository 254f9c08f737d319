/*
 * Starts the program with chosen standard descriptors and environment, collects its output and
 * reports how it ended. Everything that allocates memory is prepared before fork(), and the child
 * then only sets up signals and descriptors and calls execve(). The parent alternates between the
 * watcher, the deadline and poll() until the collected streams have ended and the child is reaped.
 */
#include "ToolProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "ToolFiles.h"

namespace CliTest {
namespace {

using Clock = std::chrono::steady_clock;
using TestSupport::ChildResult;

int Check(int result, const char* what) {
  if (result < 0) {
    throw std::system_error(errno, std::generic_category(), what);
  }
  return result;
}

// Moves a descriptor above 2, so that placing the child's 0-2 cannot overwrite one still to be placed.
int AboveStandard(int fd) {
  // The copy gets the lowest free number from 3 up. Without the move, a pipe end that already had
  // its target number would keep close-on-exec, as dup2() onto itself changes nothing, and
  // execve() would close it.
  if (fd > STDERR_FILENO) {
    return fd;
  }
  const int moved = Check(fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1), "fcntl");
  close(fd);
  return moved;
}

}  // namespace

ChildResult RunTool(const std::vector<std::string>& args, const ToolProcess& process) {
  // argv points into these strings, so the vector must not grow once the pointers are taken.
  std::vector<std::string> strings{kNativeflash};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& text : strings) {
    argv.push_back(text.data());
  }
  argv.push_back(nullptr);
  // The environment is made before fork() too.
  std::vector<std::string> variables = process.environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // Entries are compared by the part before '='. With "LANG=C" given, the inherited LANG entry
    // is dropped, so the child does not get two of the same name.
    const std::string name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const std::string& extra : process.environment) {
      replaced = replaced || extra.substr(0, extra.find('=')) == name;
    }
    if (!replaced) {
      variables.push_back(text);
    }
  }
  std::vector<char*> envp;
  for (std::string& text : variables) {
    envp.push_back(text.data());
  }
  envp.push_back(nullptr);

  // What each standard descriptor of the child becomes (-1: closed), and the test's read ends.
  std::array<int, 3> childEnds{-1, -1, -1};
  std::array<int, 3> readEnds{-1, -1, -1};
  for (int fd = 0; fd < 3; ++fd) {
    int ends[2];
    switch (process.descriptors[fd]) {
      case Descriptor::Collected:
        if (fd == 0) {
          throw std::invalid_argument("standard input cannot be collected");
        }
        // Close-on-exec keeps the original pipe ends out of the program; the copies that dup2()
        // puts on 0 to 2 do not inherit the flag.
        Check(pipe2(ends, O_CLOEXEC), "pipe2");
        readEnds[fd] = AboveStandard(ends[0]);
        childEnds[fd] = AboveStandard(ends[1]);
        break;
      case Descriptor::Null:
        childEnds[fd] =
            AboveStandard(Check(open("/dev/null", (fd == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC), "/dev/null"));
        break;
      case Descriptor::BrokenPipe:
        Check(pipe2(ends, O_CLOEXEC), "pipe2");
        // No reader is left even before the fork, so the child's very first write meets a broken
        // pipe.
        close(ends[0]);
        childEnds[fd] = AboveStandard(ends[1]);
        break;
      case Descriptor::Closed:
        break;
    }
  }

  const pid_t child = Check(fork(), "fork");
  if (child == 0) {
    // Only async-signal-safe calls from here on. The program starts as from a shell: default signal
    // dispositions (whatever the test runner ignores), nothing blocked.
    struct sigaction byDefault {};
    // Ignored signals stay ignored across execve(), so a runner that ignores SIGPIPE would
    // otherwise hide what a broken pipe does to the program.
    byDefault.sa_handler = SIG_DFL;
    for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) {
      sigaction(signal, &byDefault, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int fd = 0; fd < 3; ++fd) {
      if (childEnds[fd] >= 0) {
        dup2(childEnds[fd], fd);
      } else {
        close(fd);
      }
    }
    execve(argv[0], argv.data(), envp.data());
    // Reached only if execve() fails. _exit() leaves the copied stdio buffers and exit handlers of
    // the test runner alone.
    _exit(127);
  }
  // While the parent held a write end, read() would never report the end of the stream and the
  // loop would run into its deadline.
  for (const int end : childEnds) {
    if (end >= 0) {
      close(end);
    }
  }

  ChildResult result;
  const Clock::time_point deadline = Clock::now() + process.timeout;
  std::vector<pollfd> fds;
  for (int fd = 1; fd < 3; ++fd) {
    fds.push_back({readEnds[fd], POLLIN, 0});  // poll ignores -1
  }
  const auto openStreams = [&] { return (fds[0].fd >= 0 ? 1 : 0) + (fds[1].fd >= 0 ? 1 : 0); };
  int status = 0;
  bool reaped = false;
  char buffer[4096];
  for (;;) {
    if (process.watch) {
      process.watch(child, result.out, result.err);
    }
    // The child is reaped only after both streams have ended, so output still in the pipes is not
    // lost. With nothing collected this holds from the first round on.
    if (openStreams() == 0) {
      const pid_t done = waitpid(child, &status, WNOHANG);
      if (done == child) {
        reaped = true;
        break;
      }
    }
    if (Clock::now() >= deadline) {
      result.timedOut = true;
      kill(child, SIGKILL);
      break;
    }
    // The 10 ms limit lets the watcher, the deadline and the child's exit be looked at even when
    // no output comes.
    const int ready = poll(fds.data(), fds.size(), 10);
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
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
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
  // After a kill the child is still to be collected; this wait also supplies the status decoded
  // below.
  if (!reaped) {
    waitpid(child, &status, 0);
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace CliTest
