// EcuSimProgram.h on POSIX: the pty's stable name is a symbolic link (--link), made at once or only after
// --link-delay, as a USB-serial adapter that enumerates again after the ECU's reset; SIGINT and SIGTERM are
// blocked and taken synchronously.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "EcuSimProgram.h"

namespace Sim::Program {
namespace {

// Makes `link` a symbolic link to `target` in one step (a reader sees no link or the whole one). An existing
// symbolic link there is replaced, anything else is left alone and refused.
bool MakeLink(const std::string& target, const std::string& name, std::string& error) {
  struct stat status {};
  if (::lstat(name.c_str(), &status) == 0 && !S_ISLNK(status.st_mode)) {
    error = "--link " + name + ": exists and is not a symbolic link";
    return false;
  }
  const std::string temporary = name + ".ecusim-" + std::to_string(::getpid());
  ::unlink(temporary.c_str());
  if (::symlink(target.c_str(), temporary.c_str()) != 0 || ::rename(temporary.c_str(), name.c_str()) != 0) {
    error = "--link " + name + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

const char* const kLineKind = "a pseudo-terminal";

void AddLineOptions(CLI::App& app, LineOptions& options) {
  CLI::Option* linkOption =
      app.add_option("--link", options.linkPath,
                     "make PATH a symbolic link to the pty (a stable name; removed at the end)")
          ->type_name("PATH");
  app.add_option("--link-delay", options.linkDelayMs,
                 "make the --link name only this long after the start, as an adapter that enumerates again")
      ->type_name("MS")
      ->needs(linkOption);
}

std::string LineName(const LineOptions&) {
  return {};  // the system names the pty
}

struct LineNames::State {
  std::string linkPath;
  std::string port;
  std::chrono::steady_clock::time_point linkAt;
  bool linked = false;
};

LineNames::LineNames(const LineOptions& options, std::string port)
    : state_(std::make_unique<State>(
          State{options.linkPath, std::move(port),
                std::chrono::steady_clock::now() + std::chrono::milliseconds(options.linkDelayMs), false})) {}

LineNames::~LineNames() {
  if (state_->linked) {
    ::unlink(state_->linkPath.c_str());
  }
}

bool LineNames::Update(std::string& error) {
  State& state = *state_;
  if (state.linkPath.empty() || state.linked || std::chrono::steady_clock::now() < state.linkAt) {
    return true;
  }
  state.linked = MakeLink(state.port, state.linkPath, error);
  return state.linked;
}

struct StopRequests::State {
  sigset_t signals;
};

StopRequests::StopRequests() : state_(std::make_unique<State>()) {
  // The signals are taken synchronously by this thread; the simulator's thread inherits the blocked mask.
  sigemptyset(&state_->signals);
  sigaddset(&state_->signals, SIGINT);
  sigaddset(&state_->signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &state_->signals, nullptr);
}

StopRequests::~StopRequests() = default;

bool StopRequests::Wait(std::chrono::milliseconds timeout) {
  const timespec wait{static_cast<time_t>(timeout.count() / 1000),
                      static_cast<long>(timeout.count() % 1000) * 1'000'000};
  const int received = sigtimedwait(&state_->signals, nullptr, &wait);
  return received == SIGINT || received == SIGTERM;
}

}  // namespace Sim::Program
