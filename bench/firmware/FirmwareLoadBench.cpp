// Loads a 16 MiB image, written by srec_cat as S37 records of 64 data bytes, through the firmware module and
// has srec_cat read the same file into a binary (`srec_cat FILE -o /dev/null -binary`). Each side runs as a
// fresh process, timed from start to exit; the best of several runs counts. Prints both times, their ratio,
// and our peak memory against the image size.
//
//   firmware_load_bench [image MiB, default 16] [runs, default 3]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "openblt_ext.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t Fnv1a(const std::uint8_t* data, std::size_t length) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (std::size_t i = 0; i < length; ++i) {
    hash = (hash ^ data[i]) * 0x100000001B3ull;
  }
  return hash;
}

// Peak resident memory of this process's own address space, in KiB (VmHWM).
long PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      return std::strtol(line.c_str() + 6, nullptr, 10);
    }
  }
  return 0;
}

// Child mode: loads the file and prints "<load ms> <segments> <address> <length> <hash> <peak KiB>", the hash
// of segment 0 only when `verify` (it takes time of its own), else 0.
int LoadOnce(const char* path, bool verify) {
  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
  const Clock::time_point start = Clock::now();
  const std::uint32_t result = BltFirmwareLoadFromFile(path, 0);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (result != BLT_RESULT_OK) {
    std::fprintf(stderr, "load failed: %s\n", BltFirmwareGetLastError());
    return 1;
  }
  std::uint32_t address = 0;
  std::uint32_t length = 0;
  const std::uint8_t* data = BltFirmwareGetSegment(0, &address, &length);
  std::printf("%.3f %u %u %u %llu %ld\n", ms, BltFirmwareGetSegmentCount(), address, length,
              static_cast<unsigned long long>(verify && data != nullptr ? Fnv1a(data, length) : 0),
              PeakKiB());
  BltFirmwareTerminate();
  return 0;
}

struct Outcome {
  bool ok = false;
  double wallMs = 0;
  long peakKiB = 0;
  std::string output;
};

// Runs `argv` as a fresh process with its standard output captured (and standard error dropped when `quiet`).
Outcome Spawn(const std::vector<std::string>& args, bool quiet) {
  Outcome outcome;
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) {
    return outcome;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> argv;
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);

  const Clock::time_point start = Clock::now();
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    return outcome;
  }
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
    outcome.output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipeFds[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  outcome.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  outcome.peakKiB = usage.ru_maxrss;
  outcome.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return outcome;
}

// Writes `size` random bytes to `path` a block at a time, so that this process stays small: a child's peak
// memory as the kernel counts it starts from its parent's. Returns the hash of the bytes, or 0 on failure.
std::uint64_t WriteRandomImage(const std::string& path, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 random(2024);
  std::vector<std::uint8_t> block(1 << 16);
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (std::size_t done = 0; done < size; done += block.size()) {
    for (std::uint8_t& byte : block) {
      byte = static_cast<std::uint8_t>(random());
      hash = (hash ^ byte) * 0x100000001B3ull;
    }
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
  }
  return out ? hash : 0;
}

// Reads the file once and drops the bytes: into the page cache, for both sides alike.
void WarmUp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && (std::string(argv[1]) == "--load" || std::string(argv[1]) == "--verify")) {
    return LoadOnce(argv[2], std::string(argv[1]) == "--verify");
  }
  if (argc == 2 && std::string(argv[1]) == "--idle") {
    BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
    std::printf("0 0 0 0 0 %ld\n", PeakKiB());
    return 0;
  }
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::size_t imageSize = mib << 20;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

  std::string pattern = (std::filesystem::temp_directory_path() / "fwbench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path dir = pattern;
  const std::string binary = (dir / "image.bin").string();
  const std::string srec = (dir / "image.s37").string();

  const std::uint64_t imageHash = WriteRandomImage(binary, imageSize);
  int status = 1;
  if (imageHash == 0) {
    std::fprintf(stderr, "cannot write %s\n", binary.c_str());
  } else if (!Spawn({SREC_CAT, binary, "-binary", "-o", srec, "-motorola", "-address-length=4", "-obs=64"},
                    true)
                  .ok) {
    std::fprintf(stderr, "srec_cat could not write %s\n", srec.c_str());
  } else {
    const auto fileSize = std::filesystem::file_size(srec);
    WarmUp(srec);

    Outcome best{false, 1e300, 0, {}};
    Outcome bestSrecCat{false, 1e300, 0, {}};
    double bestLoadMs = 1e300;
    long peakKiB = 0;        // VmHWM of the loading process
    long rusagePeakKiB = 0;  // ru_maxrss of the same, which counts this parent's memory too
    // One untimed run checks the loaded bytes against the data written.
    const Outcome verified = Spawn({self, "--verify", srec}, false);
    unsigned long long verifiedHash = 0;
    bool correct = verified.ok &&
                   std::sscanf(verified.output.c_str(), "%*s %*s %*s %*s %llu", &verifiedHash) == 1 &&
                   verifiedHash == imageHash;
    for (int run = 0; run < runs; ++run) {
      const Outcome ours = Spawn({self, "--load", srec}, false);
      double loadMs = 0;
      unsigned count = 0;
      unsigned address = 0;
      unsigned length = 0;
      unsigned long long hash = 0;
      long childPeakKiB = 0;
      correct = correct && ours.ok &&
                std::sscanf(ours.output.c_str(), "%lf %u %u %u %llu %ld", &loadMs, &count, &address, &length,
                            &hash, &childPeakKiB) == 6 &&
                count == 1 && address == 0 && length == imageSize;
      if (ours.wallMs < best.wallMs) {
        best = ours;
      }
      bestLoadMs = std::min(bestLoadMs, loadMs);
      peakKiB = std::max(peakKiB, childPeakKiB);
      rusagePeakKiB = std::max(rusagePeakKiB, ours.peakKiB);

      const Outcome theirs = Spawn({SREC_CAT, srec, "-o", "/dev/null", "-binary"}, true);
      correct = correct && theirs.ok;
      if (theirs.wallMs < bestSrecCat.wallMs) {
        bestSrecCat = theirs;
      }
    }
    const Outcome idle = Spawn({self, "--idle"}, false);
    long idleKiB = 0;
    std::sscanf(idle.output.c_str(), "%*s %*s %*s %*s %*s %ld", &idleKiB);

    const double ratio = bestSrecCat.wallMs / best.wallMs;
    const double limitMiB = static_cast<double>(imageSize) / 1048576.0 + 16.0;
    const double peakMiB = static_cast<double>(peakKiB) / 1024.0;
    std::printf("file: %s, %.1f MiB of S37 records with 64 data bytes; image %zu MiB\n", srec.c_str(),
                static_cast<double>(fileSize) / 1048576.0, mib);
    std::printf("loaded image matches the data written: %s\n", correct ? "yes" : "NO");
    std::printf("ours:     %8.1f ms process (%.1f ms in BltFirmwareLoadFromFile), best of %d\n", best.wallMs,
                bestLoadMs, runs);
    std::printf("srec_cat: %8.1f ms process (srec_cat FILE -o /dev/null -binary), best of %d\n",
                bestSrecCat.wallMs, runs);
    std::printf("ratio:    %8.1fx faster (target at least 5x, aim 10x): %s\n", ratio,
                ratio >= 5.0 ? "ok" : "MISSED");
    std::printf(
        "memory:   peak %.1f MiB resident while loading (VmHWM; an idle process of ours: %.1f MiB,\n"
        "          ru_maxrss %.1f MiB); limit image + 16 MiB = %.1f MiB: %s\n",
        peakMiB, static_cast<double>(idleKiB) / 1024.0, static_cast<double>(rusagePeakKiB) / 1024.0, limitMiB,
        peakMiB <= limitMiB ? "ok" : "MISSED");
    std::printf("srec_cat: peak %.1f MiB (ru_maxrss)\n", static_cast<double>(bestSrecCat.peakKiB) / 1024.0);
    status = correct ? 0 : 1;
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return status;
}
