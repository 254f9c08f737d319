// port_lock_probe: a second (and third) process on the serial port of the port-lock tests, since the library
// keeps one session per process. Each attempt runs in a child process of its own, forked from here:
//
//   port_lock_probe refuse PORT COUNT
//     COUNT attempts, one after the other, to start a session on PORT while another process holds it. Prints
//     one line per attempt: "refused: <reason>", or "started" for an attempt that got the line (it is then
//     closed again at once, without a word on the line).
//   port_lock_probe race PORT LENGTH SEED
//     Two children, released at the same instant, each try to start a session on PORT and flash the image
//     PortLock::Image(LENGTH, SEED) at PortLock::kImageAddress (erase, program, verify, stop); the one that
//     starts holds its session until the other has tried. Prints one line per child: "flashed",
//     "refused: <reason>" or "failed: <reason>".
//
// Exits 0 once every attempt has reported, 2 on bad usage or a failed fork.
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "PortLockImage.h"
#include "openblt_ext.h"

namespace {

t_blt_session_settings_xcp_v10 Settings() {
  return {1000, 2000, 10000, 1000, 50, 2000, nullptr, 0};
}

// Writes `line` and a newline to standard output in one write, so that the children's lines do not mix.
void Say(const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
}

std::string Reason() {
  return BltSessionGetLastError();
}

int Refuse(const char* port) {
  const t_blt_session_settings_xcp_v10 settings = Settings();
  const t_blt_transport_settings_xcp_v10_rs232 transport{port, 115200};
  BltSessionInit(BLT_SESSION_XCP_V10, &settings, BLT_TRANSPORT_XCP_V10_RS232, &transport);
  if (BltSessionStart() != BLT_RESULT_OK) {
    Say("refused: " + Reason());
  } else {
    Say("started");
  }
  BltSessionTerminate();
  return 0;
}

constexpr int kRacers = 2;

// Where the racing children wait to be released together, and count their starts.
struct Gate {
  std::atomic<int> ready{0};
  std::atomic<bool> open{false};
  std::atomic<int> tried{0};
};

// The child whose start succeeded holds the session until every racer has tried its start (bounded, in
// case one of them died): on a loaded machine the other might otherwise only start once this flash is over,
// and both would flash one after the other.
void WaitForTheOtherStarts(Gate& gate) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (gate.tried.load() < kRacers && std::chrono::steady_clock::now() < deadline) {
    ::sched_yield();
  }
}

int Flash(const char* port, std::size_t length, std::uint32_t seed, Gate& gate) {
  const std::vector<std::uint8_t> image = PortLock::Image(length, seed);
  const t_blt_session_settings_xcp_v10 settings = Settings();
  const t_blt_transport_settings_xcp_v10_rs232 transport{port, 115200};
  BltSessionInit(BLT_SESSION_XCP_V10, &settings, BLT_TRANSPORT_XCP_V10_RS232, &transport);
  const bool started = BltSessionStart() == BLT_RESULT_OK;
  ++gate.tried;
  if (!started) {
    Say("refused: " + Reason());
    BltSessionTerminate();
    return 0;
  }
  WaitForTheOtherStarts(gate);
  const auto size = static_cast<std::uint32_t>(image.size());
  bool ok = BltSessionClearMemory(PortLock::kImageAddress, size) == BLT_RESULT_OK;
  for (std::uint32_t offset = 0; ok && offset < size; offset += 256) {
    const std::uint32_t block = std::min<std::uint32_t>(256, size - offset);
    ok = BltSessionWriteData(PortLock::kImageAddress + offset, block, image.data() + offset) == BLT_RESULT_OK;
  }
  ok = ok && BltSessionVerifyData(PortLock::kImageAddress, size, image.data()) == BLT_RESULT_OK;
  std::string reason = ok ? "" : Reason();
  BltSessionStop();
  if (ok && BltSessionGetStopResult() != BLT_STOP_OK) {
    ok = false;
    reason = "stop: " + Reason();
  }
  BltSessionTerminate();
  Say(ok ? "flashed" : "failed: " + reason);
  return 0;
}

// Waits for `child` to end.
void Reap(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

// Runs `attempt` in a child process and waits for it.
template <typename Attempt>
bool InChild(Attempt&& attempt) {
  const pid_t child = ::fork();
  if (child < 0) {
    return false;
  }
  if (child == 0) {
    std::fflush(stdout);
    ::_exit(attempt());
  }
  Reap(child);
  return true;
}

int Usage() {
  std::fprintf(stderr, "usage: port_lock_probe refuse PORT COUNT | race PORT LENGTH SEED\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "refuse") == 0) {
    const int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i) {
      if (!InChild([&] { return Refuse(argv[2]); })) {
        return 2;
      }
    }
    return 0;
  }
  if (argc == 5 && std::strcmp(argv[1], "race") == 0) {
    const auto length = static_cast<std::size_t>(std::strtoul(argv[3], nullptr, 0));
    const auto seed = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 0));
    // Both children spin on a flag in shared memory, so that one store releases them within the same
    // microsecond: a start that takes the line in two steps would let both through now and then.
    void* shared = ::mmap(nullptr, sizeof(Gate), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
      return 2;
    }
    Gate* gate = new (shared) Gate;
    std::vector<pid_t> children;
    for (int i = 0; i < kRacers; ++i) {
      const pid_t child = ::fork();
      if (child < 0) {
        // The racers forked so far would wait at the gate for ever.
        for (const pid_t racer : children) {
          ::kill(racer, SIGKILL);
          Reap(racer);
        }
        return 2;
      }
      if (child == 0) {
        ++gate->ready;
        while (!gate->open.load()) {
        }
        ::_exit(Flash(argv[2], length, seed, *gate));
      }
      children.push_back(child);
    }
    while (gate->ready.load() < kRacers) {
      ::sched_yield();
    }
    gate->open = true;
    for (const pid_t child : children) {
      Reap(child);
    }
    return 0;
  }
  return Usage();
}
