// Flashes a single-segment image through the component, our library and the simulated ECU, and prints:
//  - line efficiency at 115200 bit/s: the simulator paces every byte in both directions and takes no erase or
//    program time; efficiency = payload bytes x 10 / 115200 s over the measured time of the programming phase
//    (from the component's "Initiating flash memory programming phase..." to its "Programming phase
//    complete." log line). The wire protocol's own ceiling for these commands is printed beside it (0.966 for
//    256-byte blocks at MAX_CTO 255). The simulator takes a frame to have arrived when its read came, less
//    the pty's own input latency that it measured at start (printed), so that the figure is the master's;
//  - the same with every answer held back by 1 and by 16 ms, as USB-serial adapters do (an FTDI chip's
//    latency timer in low-latency mode and by default): one run each;
//  - closing the session, once with the reset answered and once with it unanswered (the simulator ignores
//    PROGRAM_RESET): how long CloseBootloader takes, and when the simulator reports the end of the session
//    (what nativeflash --simulate waits for before its memory check), counted from the start of the close;
//  - the unpaced rate over the bare pty in KiB/s, for the programming phase and the whole FlashFirmware;
//  - the CPU time of the flashing thread per MiB flashed (the simulator runs on threads of its own and is not
//    counted);
//  - both unpaced figures again with the session module's trace hook (BltSessionSetTraceHook) set to one that
//    only counts the packets, and to nativeflash's trace writer (--trace: a decoded line per packet, written
//    to a file as it comes), beside the same with the hook off: what the trace costs. Each unpaced row is the
//    best of its runs.
//
//   session_line_bench [paced runs, default 3] [unpaced image KiB, default 512, at most 16000]
//                      [unpaced runs per row, default 3]
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "AppLogger.h"
#include "EcuSimulator.h"
#include "FaultText.h"
#include "Files.h"
#include "Image.h"
#include "NativeFlasher.h"
#include "TestData.h"
#include "TraceFile.h"
#include "openblt_ext.h"

namespace {

using Clock = std::chrono::steady_clock;
using Core::Utils::AppLogger;

constexpr std::uint32_t kBaudRate = 115200;
constexpr std::uint32_t kBase = 0x08010000;
constexpr std::u16string_view kProgrammingStarts = u"Initiating flash memory programming phase...";
constexpr std::u16string_view kProgrammingEnds =
    u"Programming phase complete. Firmware successfully written.";
constexpr std::u16string_view kEraseStarts = u"Initiating flash memory erase phase...";

// A trace hook that does nothing but count what it hears.
void CountPacket(void* context, std::uint32_t, std::uint64_t, const std::uint8_t*, std::uint32_t) {
  ++*static_cast<std::uint64_t*>(context);
}

double ThreadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Run {
  bool ok = false;
  double eraseSeconds = 0;
  double programmingSeconds = 0;
  double flashSeconds = 0;     // the whole FlashFirmware call
  double flashCpuSeconds = 0;  // CPU time of this thread during FlashFirmware
  double closeSeconds = 0;     // CloseBootloader
  double endSeconds = -1;      // from the start of the close until the simulator reported the end; -1: never
  double inputLatencyMicroseconds = 0;
  std::size_t lineBytes = 0;  // bytes on the line during the programming phase, both directions
  std::string failure;
};

// Bytes that the programming phase's commands and their one-byte positive answers take on the line.
std::size_t ProgrammingLineBytes(const std::vector<Sim::ReceivedCommand>& commands) {
  std::size_t bytes = 0;
  bool programming = false;
  for (const Sim::ReceivedCommand& command : commands) {
    const std::uint8_t code = command.packet.at(0);
    if (code == 0xC9 || (code == 0xD0 && command.packet.size() > 2)) {
      programming = true;
    }
    if (code == 0xD0 && command.packet.size() == 2 && command.packet[1] == 0) {
      break;  // the end of the sequence, sent at the stop
    }
    if (programming) {
      bytes += 1 + command.packet.size() + 2;  // LEN + packet, LEN + FF
    }
  }
  return bytes;
}

Run FlashOnce(const Sim::Config& config, const std::string& file, const std::vector<std::uint8_t>& image) {
  Run run;
  std::mutex mutex;
  Clock::time_point eraseStart, programmingStart, programmingEnd;
  AppLogger::SetSink([&](const AppLogger::LogEntry& entry) {
    const Clock::time_point now = Clock::now();
    std::lock_guard lock(mutex);
    if (entry.message == kEraseStarts) {
      eraseStart = now;
    } else if (entry.message == kProgrammingStarts) {
      programmingStart = now;
    } else if (entry.message == kProgrammingEnds) {
      programmingEnd = now;
    } else if (entry.level == AppLogger::LogLevel::Error) {
      run.failure = std::string(entry.message.begin(), entry.message.end());
    }
  });

  Sim::EcuSimulator simulator(config);
  simulator.Start();
  const std::string portName = simulator.SlavePath();
  const std::u16string port(portName.begin(), portName.end());
  const std::u16string path(file.begin(), file.end());
  Native::NativeFlasher flasher;
  if (flasher.InitializeBootloader(std::u16string_view(port), {}, {})) {
    const double cpuBefore = ThreadCpuSeconds();
    const Clock::time_point before = Clock::now();
    run.ok = flasher.FlashFirmware(
        std::u16string_view(path), [](std::int32_t) {}, [](std::u16string_view) {});
    run.flashSeconds = std::chrono::duration<double>(Clock::now() - before).count();
    run.flashCpuSeconds = ThreadCpuSeconds() - cpuBefore;
    if (!run.ok && run.failure.empty()) {
      run.failure = "FlashFirmware failed";
    }
    if (!run.ok) {
      run.failure += " (" + FlashJob::SessionError().reason + ")";
    }
  } else {
    run.failure = "InitializeBootloader failed (" + FlashJob::SessionError().reason + ")";
  }
  const Clock::time_point closing = Clock::now();
  flasher.CloseBootloader();
  run.closeSeconds = std::chrono::duration<double>(Clock::now() - closing).count();
  if (simulator.WaitForSessionEnd(std::chrono::seconds(10))) {
    run.endSeconds = std::chrono::duration<double>(Clock::now() - closing).count();
  }
  run.inputLatencyMicroseconds = std::chrono::duration<double, std::micro>(simulator.InputLatency()).count();
  AppLogger::SetSink({});

  if (run.ok && simulator.ReadMemory(kBase, static_cast<std::uint32_t>(image.size())) != image) {
    run.ok = false;
    run.failure = "the simulator's flash does not hold the image";
  }
  run.eraseSeconds = std::chrono::duration<double>(programmingStart - eraseStart).count();
  run.programmingSeconds = std::chrono::duration<double>(programmingEnd - programmingStart).count();
  run.lineBytes = ProgrammingLineBytes(simulator.Commands());
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::size_t unpacedKiB =
      argc > 2 ? static_cast<std::size_t>(std::clamp(std::atoi(argv[2]), 1, 16000)) : 512;
  const int unpacedRuns = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;

  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("session_line_bench." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::vector<std::uint8_t> image = TestSupport::Pattern(64 * 1024);
  const std::string pacedFile = (dir / "paced.srec").string();
  TestSupport::WriteFile(pacedFile, TestSupport::SRecordFile(kBase, image));
  const std::vector<std::uint8_t> bigImage = TestSupport::Pattern(unpacedKiB * 1024);
  const std::string unpacedFile = (dir / "unpaced.srec").string();
  TestSupport::WriteFile(unpacedFile, TestSupport::SRecordFile(kBase, bigImage));

  int status = 0;
  Sim::Config paced;
  paced.maxCto = 255;
  paced.baudRate = kBaudRate;
  const double payloadLineSeconds = static_cast<double>(image.size()) * 10.0 / kBaudRate;
  std::printf("paced: 64 KiB in one segment, MAX_CTO 255, %u bit/s, no erase or program time\n", kBaudRate);
  double best = 0;
  double ceiling = 0;
  for (int i = 0; i < runs; ++i) {
    const Run run = FlashOnce(paced, pacedFile, image);
    if (!run.ok) {
      std::printf("  run %d failed: %s\n", i + 1, run.failure.c_str());
      status = 1;
      continue;
    }
    const double efficiency = payloadLineSeconds / run.programmingSeconds;
    ceiling = static_cast<double>(image.size()) / static_cast<double>(run.lineBytes);
    best = std::max(best, efficiency);
    std::printf(
        "  run %d: programming %.3f s, line efficiency %.4f (protocol ceiling %.4f: %zu line bytes for %zu), "
        "erase %.3f s, flashing thread CPU %.3f s/MiB, pty input latency %.0f us\n",
        i + 1, run.programmingSeconds, efficiency, ceiling, run.lineBytes, image.size(), run.eraseSeconds,
        run.flashCpuSeconds / (static_cast<double>(image.size()) / (1024.0 * 1024.0)),
        run.inputLatencyMicroseconds);
  }
  std::printf(
      "line efficiency (best of %d): %.4f (protocol ceiling %.4f; at least 0.958 expected on an idle "
      "machine, 0.93 anywhere)\n",
      runs, best, ceiling);

  // What a USB-serial adapter's latency timer costs: every answer held back.
  const double blocks = static_cast<double>(image.size()) / 256.0;
  std::printf("answers held back (as by a USB-serial adapter's latency timer), %u bit/s:\n", kBaudRate);
  std::printf("  answer latency  line efficiency  per 256-byte block\n");
  std::printf("  %7d ms      %.4f           %4.1f ms (best of %d)\n", 0, best,
              best > 0 ? payloadLineSeconds / best / blocks * 1000.0 : 0.0, runs);
  for (const int latencyMs : {1, 16}) {
    Sim::Config held = paced;
    held.answerLatency = std::chrono::milliseconds(latencyMs);
    const Run run = FlashOnce(held, pacedFile, image);
    if (!run.ok) {
      std::printf("  %2d ms: failed: %s\n", latencyMs, run.failure.c_str());
      status = 1;
      continue;
    }
    std::printf("  %7d ms      %.4f           %4.1f ms\n", latencyMs,
                payloadLineSeconds / run.programmingSeconds, run.programmingSeconds / blocks * 1000.0);
  }

  // The end of the session: a reset that the ECU does not answer costs at most the master's short wait.
  const std::vector<std::uint8_t> smallImage(image.begin(), image.begin() + 4096);
  const std::string smallFile = (dir / "small.srec").string();
  TestSupport::WriteFile(smallFile, TestSupport::SRecordFile(kBase, smallImage));
  std::printf("closing the session (4 KiB flashed, %u bit/s):\n", kBaudRate);
  for (const bool answered : {true, false}) {
    Sim::Config closing = paced;
    if (!answered) {
      std::string error;
      closing.faults.push_back(*Sim::ParseFault("silent:PROGRAM_RESET", error));
    }
    const Run run = FlashOnce(closing, smallFile, smallImage);
    if (!run.ok) {
      std::printf("  failed: %s\n", run.failure.c_str());
      status = 1;
      continue;
    }
    std::printf(
        "  reset %-11s CloseBootloader %.3f s, the simulator reported the end %.3f s after the close "
        "began\n",
        answered ? "answered:" : "unanswered:", run.closeSeconds, run.endSeconds);
  }

  Sim::Config unpaced;
  unpaced.maxCto = 255;
  unpaced.flash = {{0x08000000u, 0x01000000u}};  // 16 MiB, room for large images
  std::printf("unpaced: %zu KiB in one segment over the bare pty, MAX_CTO 255, best of %d runs per row\n",
              unpacedKiB, unpacedRuns);
  const double kib = static_cast<double>(bigImage.size()) / 1024.0;
  const double mib = kib / 1024.0;
  // The rows' runs take turns, so that a machine that gets busier meanwhile weighs on both alike.
  enum class Hook { Off, Counting, TraceFile };
  struct Row {
    Hook hook;
    const char* name;
    double programming = 0;  // the best of each figure
    double whole = 0;
    double cpu = 0;
    std::uint64_t packets = 0;
  };
  Row rows[] = {{Hook::Off, "trace hook off:"},
                {Hook::Counting, "trace hook that only counts:"},
                {Hook::TraceFile, "nativeflash --trace FILE:"}};
  const std::string traceFile = (dir / "trace.txt").string();
  for (int i = 0; i < unpacedRuns; ++i) {
    for (Row& row : rows) {
      std::unique_ptr<Cli::TraceFile> trace;
      if (row.hook == Hook::TraceFile) {
        std::string error;
        trace = Cli::TraceFile::Open(traceFile, error);
        if (!trace) {
          std::printf("  failed: %s\n", error.c_str());
          return 1;
        }
        trace->Install();
      } else {
        BltSessionSetTraceHook(row.hook == Hook::Counting ? CountPacket : nullptr, &row.packets);
      }
      const Run run = FlashOnce(unpaced, unpacedFile, bigImage);
      BltSessionSetTraceHook(nullptr, nullptr);
      trace.reset();
      if (!run.ok) {
        std::printf("  failed: %s\n", run.failure.c_str());
        status = 1;
        continue;
      }
      row.programming = std::max(row.programming, kib / run.programmingSeconds);
      row.whole = std::max(row.whole, kib / run.flashSeconds);
      row.cpu = row.cpu == 0 ? run.flashCpuSeconds : std::min(row.cpu, run.flashCpuSeconds);
    }
  }
  for (const Row& row : rows) {
    std::printf(
        "  %-28s programming phase %.1f KiB/s, whole FlashFirmware %.1f KiB/s (load + erase + program), "
        "flashing thread CPU %.3f s/MiB",
        row.name, row.programming, row.whole, row.cpu / mib);
    if (row.hook == Hook::Counting) {
      std::printf(" (%llu packets traced per run)",
                  static_cast<unsigned long long>(row.packets / static_cast<std::uint64_t>(unpacedRuns)));
    }
    std::printf("\n");
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return status;
}
