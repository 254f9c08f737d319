// Flashes through a noisy line (the simulator's noise mode, fixed seeds, unpaced): whatever fails,
// nativeflash never reports a flash whose flash memory is wrong anywhere. The figures over many flashes come
// from bench/verify.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "EcuSimulator.h"
#include "TempDir.h"
#include "ToolFiles.h"
#include "ToolProcess.h"

namespace CliTest {
namespace {

using TestSupport::ChildResult;
using TestSupport::TempDir;

constexpr std::uint32_t kFlashStart = 0x08000000;
constexpr std::uint32_t kFlashSize = 0x00100000;
constexpr std::uint32_t kSector = 0x1000;
constexpr std::uint32_t kBase = 0x08010100;  // the first and the last sector are shared with bytes not in it
constexpr std::uint32_t kImageSize = 64 * 1024;
constexpr std::uint8_t kFill = 0x5A;

struct NoisyImage {
  std::string file;
  std::vector<std::uint8_t> expected;  // the whole flash after a good flash
};

NoisyImage MakeImage(const TempDir& dir) {
  std::vector<std::uint8_t> image(kImageSize);
  std::uint32_t state = 7;
  for (std::uint8_t& byte : image) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 16);
  }
  std::string text;
  for (std::uint32_t offset = 0; offset < kImageSize; offset += 32) {
    text += S3Record(kBase + offset,
                     std::vector<std::uint8_t>(image.begin() + offset, image.begin() + offset + 32));
  }
  NoisyImage noisy{dir.Write("image.srec", text), std::vector<std::uint8_t>(kFlashSize, kFill)};
  // Erased: every sector the image touches; the image's bytes in them.
  const std::uint32_t first = (kBase - kFlashStart) / kSector * kSector;
  const std::uint32_t end = (kBase - kFlashStart + kImageSize + kSector - 1) / kSector * kSector;
  std::fill(noisy.expected.begin() + first, noisy.expected.begin() + end, 0xFF);
  std::copy(image.begin(), image.end(), noisy.expected.begin() + (kBase - kFlashStart));
  return noisy;
}

struct Outcome {
  int exitCode = -1;
  bool memoryRight = false;
  bool verifyFailed = false;  // the failure line is verify's
};

Outcome FlashThrough(const NoisyImage& image, const std::string& noise) {
  Sim::Config config;
  config.flash = {{kFlashStart, kFlashSize}};
  config.sectorSize = kSector;
  config.initialFill = kFill;
  if (!noise.empty()) {
    std::string error;
    const std::optional<Sim::Fault> fault = Sim::ParseFault(noise, error);
    EXPECT_TRUE(fault.has_value()) << error;
    config.faults.push_back(*fault);
  }
  Sim::EcuSimulator ecu(config);
  ecu.Start();
  const ChildResult result = RunTool({"-q", "--port", ecu.SlavePath(), image.file}, ToolProcess{});
  ecu.Stop();
  EXPECT_TRUE(result.exited) << noise << ": " << result.err;
  return {result.exitCode, ecu.ReadMemory(kFlashStart, kFlashSize) == image.expected,
          Contains(result.err, "nativeflash: verifying ")};
}

TEST(Noise, ACleanLineFlashesAndVerifies) {
  TempDir dir;
  const NoisyImage image = MakeImage(dir);
  const Outcome outcome = FlashThrough(image, "");
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_TRUE(outcome.memoryRight);
}

TEST(Noise, NoFlashWithAWrongByteIsReportedAsFlashed) {
  TempDir dir;
  const NoisyImage image = MakeImage(dir);
  int caughtByVerify = 0;
  for (int seed = 1; seed <= 4; ++seed) {
    const std::string noise = "noise:10000:both:seed=" + std::to_string(seed);
    const Outcome outcome = FlashThrough(image, noise);
    if (outcome.exitCode == 0) {
      EXPECT_TRUE(outcome.memoryRight) << noise << ": exit 0 with the flash wrong";
    } else {
      EXPECT_EQ(outcome.exitCode, 1) << noise;
    }
    if (outcome.verifyFailed && !outcome.memoryRight) {
      ++caughtByVerify;
    }
  }
  // The noise did reach the flash, and verify was what caught it: the check above is not vacuous.
  EXPECT_GT(caughtByVerify, 0);
}

}  // namespace
}  // namespace CliTest
