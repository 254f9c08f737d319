// Verify under line noise, and what verify costs.
//
// Noise: flashes of a 64 KiB image (one segment at 0x08010100, so that its first and last sectors are shared
// with bytes it does not cover) by the nativeflash program, each onto a fresh simulated ECU whose 1 MiB of
// flash starts filled with 0x5A, unpaced, through the simulator's noise mode in both directions with a seed
// of its own per flash. After each flash the whole flash is compared with what it should be: the file's bytes
// where the file has them, 0xFF in the rest of the erased sectors, the fill elsewhere. Counted per noise
// rate:
//   good              exit 0, the flash right
//   silent corruption exit 0, any byte of the flash wrong (must be 0)
//   caught            exit 1, the flash wrong (and of them, caught by verify: its failure line is verify's)
//   false failure     exit 1, the flash right
//   other             any other end (a signal, a timeout, exit 2)
// Rates: none, one flipped bit per 10,000 bytes, one per 1,000,000.
//
// Cost, at 115200 bit/s (paced simulator), through the flash job in this process (the code that nativeflash
// and the C interface run): the verify by CRC_32 (the simulator summing 20 ns per byte) against the
// programming phase, and the verify by reading back (a simulator without BUILD_CHECKSUM) against the image's
// line time (64 KiB x 10 bit). And the CPU time of the nativeflash program (its own, the simulator runs in
// this process) for a flash verified by reading back against one verified by CRC_32, as a ratio of the two
// measured in this run: reading back carries the image over the line a second time, which must not cost the
// master a wake-up per few bytes (aim <= 3).
//
//   verify_noise_bench [flashes per noise rate, default 500] [parallel flashes, default 4]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AppLogger.h"
#include "EcuSimulator.h"
#include "FaultText.h"
#include "Files.h"
#include "FlashJob.h"
#include "NativeFlasher.h"
#include "TestData.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Core::Utils::AppLogger;

constexpr std::uint32_t kFlashStart = 0x08000000;
constexpr std::uint32_t kFlashSize = 0x00100000;
constexpr std::uint32_t kSector = 0x1000;
constexpr std::uint32_t kBase = 0x08010100;
constexpr std::uint32_t kImageSize = 64 * 1024;
constexpr std::uint8_t kFill = 0x5A;
constexpr std::uint32_t kBaudRate = 115200;

// The whole flash as it should be after flashing `image` at kBase onto a flash filled with kFill.
std::vector<std::uint8_t> ExpectedFlash(const std::vector<std::uint8_t>& image) {
  std::vector<std::uint8_t> flash(kFlashSize, kFill);
  const std::uint32_t first = (kBase - kFlashStart) / kSector * kSector;
  const std::uint32_t end =
      (kBase - kFlashStart + static_cast<std::uint32_t>(image.size()) + kSector - 1) / kSector * kSector;
  std::fill(flash.begin() + first, flash.begin() + end, 0xFF);
  std::copy(image.begin(), image.end(), flash.begin() + (kBase - kFlashStart));
  return flash;
}

Sim::Config FlashConfig() {
  Sim::Config config;
  config.flash = {{kFlashStart, kFlashSize}};
  config.sectorSize = kSector;
  config.initialFill = kFill;
  return config;
}

// Caught: the flash refused by another step than verify; Other last, as Counts takes it.
enum class End { Good, Silent, Caught, CaughtByVerify, FalseFailure, Other };

// How one run of the nativeflash program ended: its wait status (-1: it could not be started), its failure
// line and the CPU time it used.
struct Run {
  int status = -1;
  std::string failure;
  double cpuSeconds = 0;
};

// nativeflash -q --port PORT FILE.
Run RunNativeflash(const std::string& port, const std::string& file) {
  Run run;
  std::vector<std::string> args{NATIVEFLASH_PATH, "-q", "--port", port, file};
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  // With -q standard error holds the failure line alone, which fits in the pipe until it is read.
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) {
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(err[1]);
  if (spawned != 0) {
    close(err[0]);
    return run;
  }
  char buffer[4096];
  for (ssize_t got; (got = read(err[0], buffer, sizeof buffer)) > 0;) {
    run.failure.append(buffer, static_cast<std::size_t>(got));
  }
  close(err[0]);
  rusage usage{};
  if (wait4(child, &run.status, 0, &usage) != child) {
    run.status = -1;
  }
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6;
  };
  run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return run;
}

// One flash by the nativeflash program; its exit and the state of the whole flash.
End FlashOnce(const std::string& file, const std::vector<std::uint8_t>& expected, std::uint32_t noise,
              std::uint32_t seed) {
  Sim::Config config = FlashConfig();
  if (noise > 0) {
    std::string error;
    const std::string text = "noise:" + std::to_string(noise) + ":both:seed=" + std::to_string(seed);
    config.faults.push_back(*Sim::ParseFault(text, error));
  }
  Sim::EcuSimulator simulator(config);
  simulator.Start();
  const Run run = RunNativeflash(simulator.SlavePath(), file);
  simulator.Stop();
  const bool right = simulator.ReadMemory(kFlashStart, kFlashSize) == expected;
  if (run.status == -1 || !WIFEXITED(run.status)) {
    return End::Other;
  }
  switch (WEXITSTATUS(run.status)) {
    case 0:
      return right ? End::Good : End::Silent;
    case 1:
      if (right) {
        return End::FalseFailure;
      }
      return run.failure.find("nativeflash: verifying ") != std::string::npos ? End::CaughtByVerify
                                                                              : End::Caught;
    default:
      return End::Other;
  }
}

// How many flashes ended each way, indexed by End.
using Counts = std::array<std::atomic<int>, static_cast<std::size_t>(End::Other) + 1>;

void NoiseRate(const std::string& file, const std::vector<std::uint8_t>& expected, std::uint32_t noise,
               int runs, int workers) {
  Counts counts{};
  std::atomic<int> next{0};
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      for (int run = next++; run < runs; run = next++) {
        ++counts[static_cast<std::size_t>(
            FlashOnce(file, expected, noise, static_cast<std::uint32_t>(run + 1)))];
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const std::string rate =
      noise == 0 ? std::string("no noise") : "1 bit per " + std::to_string(noise) + " bytes";
  const auto count = [&](End end) { return counts[static_cast<std::size_t>(end)].load(); };
  const int byVerify = count(End::CaughtByVerify);
  const int falseFailures = count(End::FalseFailure);
  std::printf(
      "%-24s %d flashes: good %d, silent corruptions %d, caught %d (by verify %d), false failures %d (%.2f "
      "%%), other %d (%.0f s)\n",
      rate.c_str(), runs, count(End::Good), count(End::Silent), count(End::Caught) + byVerify, byVerify,
      falseFailures, 100.0 * falseFailures / runs, count(End::Other), seconds);
  std::fflush(stdout);
}

struct Cost {
  bool ok = false;
  double programmingSeconds = 0;
  double verifySeconds = 0;
  FlashJob::VerifyReport report;
  std::string failure;
};

// The programming phase's time, from its first progress event to its last.
class ProgrammingClock final : public FlashJob::JobEvents {
 public:
  bool Progress(const FlashJob::ProgressEvent& event) override {
    if (event.phase == FlashJob::Phase::Programming) {
      const Clock::time_point now = Clock::now();
      if (!first_) {
        first_ = now;
      }
      last_ = now;
    }
    return true;
  }
  double Seconds() const { return first_ ? std::chrono::duration<double>(last_ - *first_).count() : 0; }

 private:
  std::optional<Clock::time_point> first_;
  Clock::time_point last_{};
};

// Flashes the image through the flash job in this process; the verify is the job's.
Cost MeasureVerify(const Sim::Config& config, const std::string& file) {
  Cost cost;
  Sim::EcuSimulator simulator(config);
  simulator.Start();
  const std::string portName = simulator.SlavePath();
  const std::u16string port(portName.begin(), portName.end());
  const std::u16string path(file.begin(), file.end());
  AppLogger::SetSink([](const AppLogger::LogEntry&) {});
  Native::NativeFlasher flasher;
  ProgrammingClock events;
  FlashJob::Job job(flasher, events);
  const FlashJob::JobResult& result = job.Run(std::u16string_view(port), std::u16string_view(path), {});
  AppLogger::SetSink({});
  cost.ok = result.outcome == FlashJob::Outcome::Flashed && result.verify.has_value();
  cost.programmingSeconds = events.Seconds();
  if (result.verify) {
    cost.report = *result.verify;
    cost.verifySeconds = result.verify->seconds;
  }
  cost.failure = std::string(FlashJob::OutcomeName(result.outcome)) + ": " + result.message + " " +
                 result.library.reason;
  return cost;
}

// The least CPU time that nativeflash used in three flashes onto a simulator of `config`; nullopt when one
// failed (said on standard output).
std::optional<double> FlashCpu(const Sim::Config& config, const std::string& file) {
  std::optional<double> least;
  for (int i = 0; i < 3; ++i) {
    Sim::EcuSimulator simulator(config);
    simulator.Start();
    const Run run = RunNativeflash(simulator.SlavePath(), file);
    simulator.Stop();
    if (run.status == -1 || !WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
      std::printf("  failed: nativeflash: %s\n",
                  run.failure.empty() ? "did not end well" : run.failure.c_str());
      return std::nullopt;
    }
    least = least ? std::min(*least, run.cpuSeconds) : run.cpuSeconds;
  }
  return least;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
  const int workers = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 16) : 4;

  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("verify_noise_bench." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::vector<std::uint8_t> image = TestSupport::Pattern(kImageSize);
  const std::string file = (dir / "image.srec").string();
  TestSupport::WriteFile(file, TestSupport::SRecordFile(kBase, image));
  const std::vector<std::uint8_t> expected = ExpectedFlash(image);

  int status = 0;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("cost at %u bit/s, 64 KiB in one segment, MAX_CTO 255 (best of 3)\n", kBaudRate);
  const double lineSeconds = static_cast<double>(kImageSize) * 10.0 / kBaudRate;
  for (const bool checksum : {true, false}) {
    Sim::Config config = FlashConfig();
    config.baudRate = kBaudRate;
    config.checksumTimePerByte = std::chrono::nanoseconds(20);
    if (!checksum) {
      config.checksumType = Sim::ChecksumType::None;
    }
    Cost best;
    for (int i = 0; i < 3; ++i) {
      const Cost cost = MeasureVerify(config, file);
      if (!cost.ok) {
        std::printf("  failed: %s\n", cost.failure.c_str());
        status = 1;
      } else if (!best.ok || cost.verifySeconds < best.verifySeconds) {
        best = cost;
      }
    }
    if (!best.ok) {
      continue;
    }
    if (checksum) {
      const double share = best.verifySeconds / best.programmingSeconds;
      std::printf(
          "  by %s checksum (20 ns/byte summed): verify %.4f s, programming %.3f s: %.2f %% (aim < 1 %%)\n",
          best.report.checksumName.c_str(), best.verifySeconds, best.programmingSeconds, 100.0 * share);
    } else {
      std::printf(
          "  by reading back %llu bytes: verify %.3f s, the image's line time %.3f s: %.3f x (aim <= 1.05)\n",
          static_cast<unsigned long long>(best.report.readBackBytes), best.verifySeconds, lineSeconds,
          best.verifySeconds / lineSeconds);
    }
  }

  {
    Sim::Config config = FlashConfig();
    config.baudRate = kBaudRate;
    const std::optional<double> checksum = FlashCpu(config, file);
    config.checksumType = Sim::ChecksumType::None;
    const std::optional<double> readBack = checksum ? FlashCpu(config, file) : std::nullopt;
    if (checksum && readBack) {
      std::printf(
          "  CPU of nativeflash, a flash verified by reading back against one by CRC_32: %.3f s / %.3f s = "
          "%.1f x "
          "(aim <= 3)\n",
          *readBack, *checksum, *readBack / *checksum);
    } else {
      status = 1;
    }
  }

  std::printf("noise: 64 KiB at 0x%08X onto 1 MiB filled with 0x%02X, unpaced, %d in parallel\n",
              static_cast<unsigned>(kBase), kFill, workers);
  for (const std::uint32_t noise : {0u, 10000u, 1000000u}) {
    NoiseRate(file, expected, noise, runs, workers);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return status;
}
