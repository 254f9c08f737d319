// Several ECUs at once: `nativeflash --simulate=N` (each simulated ECU in a child nativeflash of its own,
// paced at 115200 bit/s, with the terminal display on: the program runs on a pseudo-terminal of 50 rows)
// flashes one 64 KiB image, verified by CRC_32, onto 1, 4 and 16 ECUs. Printed per count: the wall time, the
// aggregate payload rate (ECUs x image bytes / wall time) and its ratio to the rate with one ECU, the CPU
// time per ECU (the children's, simulator included) and the parent's own CPU as a share of one core. The
// figures the design asks for: with 16 ECUs at least 0.9 x 16 x the rate with one, and the parent under 2 %
// of one core.
//
//   fleet_bench [runs per count, default 3]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "TestData.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kBase = 0x08004000;
constexpr std::uint32_t kImageSize = 64 * 1024;

// The image as an S-record file in `dir`.
std::string WriteImage(const TestSupport::TempDir& dir) {
  return dir.Write("fleet.srec", TestSupport::SRecordFile(kBase, TestSupport::Pattern(kImageSize)));
}

struct Run {
  bool ok = false;
  double wall = 0;
  double parentCpu = 0;    // seconds, the parent's own
  double childrenCpu = 0;  // seconds, its children's (and in a one-ECU run: 0, the flash is the parent)
};

// The process's own and its reaped children's CPU seconds from /proc/PID/stat (fields 14 to 17), read while
// it is a zombie.
bool ReadCpu(pid_t pid, double& own, double& children) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) {
    return false;
  }
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> values;
  for (std::string value; fields >> value;) {
    values.push_back(value);
  }
  if (values.size() < 15) {
    return false;
  }
  // After the name: state is field 3, so utime (14) is index 11.
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  own = (std::stod(values[11]) + std::stod(values[12])) / tick;
  children = (std::stod(values[13]) + std::stod(values[14])) / tick;
  return true;
}

Run FlashOnTerminal(const std::string& image, int ecus) {
  Run run;
  int master = -1;
  winsize size{};
  size.ws_row = 50;
  size.ws_col = 120;
  const std::string count = "--simulate=" + std::to_string(ecus);
  std::vector<std::string> strings{NATIVEFLASH_PATH, count, image};
  std::vector<char*> argv;
  for (std::string& text : strings) {
    argv.push_back(text.data());
  }
  argv.push_back(nullptr);
  const Clock::time_point start = Clock::now();
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) {
    std::perror("forkpty");
    return run;
  }
  if (pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  char buffer[65536];
  std::string tail;
  for (;;) {
    pollfd entry{master, POLLIN, 0};
    if (poll(&entry, 1, 1000) > 0) {
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got <= 0) {
        break;  // EIO: the program and its children have closed the terminal
      }
      tail.append(buffer, static_cast<std::size_t>(got));
      if (tail.size() > 4096) {
        tail.erase(0, tail.size() - 4096);
      }
    }
  }
  siginfo_t info{};
  waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  run.wall = std::chrono::duration<double>(Clock::now() - start).count();
  ReadCpu(pid, run.parentCpu, run.childrenCpu);
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!run.ok) {
    std::fprintf(stderr, "nativeflash --simulate=%d failed; its last output:\n%s\n", ecus, tail.c_str());
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  const TestSupport::TempDir dir;
  const std::string image = WriteImage(dir);
  std::printf(
      "nativeflash --simulate=N: one %u-byte image onto N simulated ECUs at 115200 bit/s, on a terminal, "
      "best of %d runs\n\n",
      kImageSize, runs);
  std::printf("%4s  %8s  %14s  %8s  %12s  %14s\n", "ECUs", "wall s", "aggregate B/s", "x one", "CPU s/ECU",
              "parent % core");
  double oneRate = 0;
  bool met = true;
  for (const int ecus : {1, 4, 16}) {
    Run best;
    for (int i = 0; i < runs; ++i) {
      const Run run = FlashOnTerminal(image, ecus);
      if (!run.ok) {
        return 1;
      }
      if (best.wall == 0 || run.wall < best.wall) {
        best = run;
      }
    }
    const double rate = static_cast<double>(ecus) * kImageSize / best.wall;
    if (ecus == 1) {
      oneRate = rate;
    }
    // With one ECU the parent is the flash; with several its children are.
    const double perEcu = (ecus == 1 ? best.parentCpu : best.childrenCpu) / ecus;
    const double parentShare = 100.0 * best.parentCpu / best.wall;
    std::printf("%4d  %8.2f  %14.0f  %8.2f  %12.3f  %13.2f%s\n", ecus, best.wall, rate, rate / oneRate,
                perEcu, parentShare, ecus == 1 ? " (the flash itself)" : "");
    if (ecus == 16) {
      met = rate >= 0.9 * 16 * oneRate && parentShare < 2.0;
      std::printf(
          "\n16 ECUs: %.2f x 16 x the rate with one (needed: 0.90), parent %.2f %% of one core (needed: "
          "below 2 %%): %s\n",
          rate / oneRate / 16, parentShare, met ? "met" : "NOT met");
    }
  }
  return met ? 0 : 1;
}
