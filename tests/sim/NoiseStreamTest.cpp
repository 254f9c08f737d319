// The noise of a Noise fault as FaultInjector makes it: deterministic for a seed whatever the chunks, about
// one flipped bit per N bytes, one bit per corrupted byte, and each direction apart.
#include <gtest/gtest.h>

#include <bit>

#include "FaultInjector.h"

namespace SimTest {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Sim::NoiseDirection;

// Builds an injector whose single fault is Noise, so what reaches a span comes from these three
// values alone. `oneIn` goes into the fault's count, which for Noise means bytes per flipped bit.
// Two calls with equal arguments give independent injectors that start at the same point of the
// same stream.
Sim::FaultInjector Injector(std::uint32_t oneIn, NoiseDirection direction, std::uint32_t seed) {
  Sim::Fault fault;
  fault.kind = Sim::FaultKind::Noise;
  fault.count = oneIn;
  fault.noiseDirection = direction;
  fault.noiseSeed = seed;
  return Sim::FaultInjector({fault});
}

// `length` zero bytes after the injector's noise in the given direction, fed in chunks of `chunk` bytes.
Bytes Noised(Sim::FaultInjector& injector, bool toEcu, std::size_t length, std::size_t chunk) {
  Bytes bytes(length, 0x00);
  // `chunk` must be above 0, or the loop never advances. The last piece is cut to what is left:
  // 65536 bytes in chunks of 7 make 9362 full pieces and one of 2.
  for (std::size_t at = 0; at < length; at += chunk) {
    const std::span<std::uint8_t> piece(bytes.data() + at, std::min(chunk, length - at));
    if (toEcu) {
      injector.NoiseToEcu(piece);
    } else {
      injector.NoiseFromEcu(piece);
    }
  }
  return bytes;
}

// Counts flips correctly only for buffers that held zeros before the noise, as those from Noised()
// do: there each set bit is one flip.
std::size_t FlippedBits(const Bytes& bytes) {
  std::size_t bits = 0;
  for (const std::uint8_t byte : bytes) {
    bits += static_cast<std::size_t>(std::popcount(byte));
  }
  return bits;
}

TEST(NoiseStream, SameSeedSameFlipsWhateverTheChunks) {
  auto whole = Injector(100, NoiseDirection::ToEcu, 42);
  // Needs an injector of its own, since the noise carries on from call to call: a second run on
  // `whole` would continue its stream, not repeat it.
  auto pieces = Injector(100, NoiseDirection::ToEcu, 42);
  auto other = Injector(100, NoiseDirection::ToEcu, 43);
  const Bytes a = Noised(whole, true, 1 << 16, 1 << 16);
  EXPECT_EQ(Noised(pieces, true, 1 << 16, 7), a);
  EXPECT_NE(Noised(other, true, 1 << 16, 1 << 16), a);
}

TEST(NoiseStream, AboutOneFlippedBitPerNBytesAndOneBitPerByte) {
  for (const std::uint32_t oneIn : {1u, 10u, 1000u}) {
    auto injector = Injector(oneIn, NoiseDirection::ToEcu, 1);
    const Bytes bytes = Noised(injector, true, 1 << 20, 4096);
    for (const std::uint8_t byte : bytes) {
      ASSERT_LE(std::popcount(byte), 1);
    }
    // For 1 in 1000 over 1048576 bytes about 1049 flips are expected, and the 10 % margin accepts
    // 944 to 1153. The seed is fixed, so the outcome does not vary between runs.
    const double expected = double(bytes.size()) / oneIn;
    const auto flipped = static_cast<double>(FlippedBits(bytes));
    EXPECT_GT(flipped, expected * 0.9) << "1 in " << oneIn;
    EXPECT_LT(flipped, expected * 1.1) << "1 in " << oneIn;
  }
}

TEST(NoiseStream, EveryBitOfAByteIsHit) {
  // At one flip per byte on average, 4096 bytes give each of the eight positions many chances;
  // OR-ing them together shows a position that is never chosen.
  auto injector = Injector(1, NoiseDirection::ToEcu, 5);
  const Bytes bytes = Noised(injector, true, 4096, 4096);
  std::uint8_t seen = 0;
  for (const std::uint8_t byte : bytes) {
    seen |= byte;
  }
  EXPECT_EQ(seen, 0xFF);
}

TEST(NoiseStream, EachDirectionOnlyWhereConfiguredAndWithAStreamOfItsOwn) {
  auto toEcu = Injector(20, NoiseDirection::ToEcu, 9);
  auto fromEcu = Injector(20, NoiseDirection::FromEcu, 9);
  auto both = Injector(20, NoiseDirection::Both, 9);
  const std::size_t length = 1 << 14;
  // The direction that is not configured is fed first, on the injectors used again below. If it
  // consumed noise of the configured direction, `sent` and `answered` would start later in their
  // streams and differ from the interleaved run.
  EXPECT_EQ(FlippedBits(Noised(toEcu, false, length, 512)), 0u);
  EXPECT_EQ(FlippedBits(Noised(fromEcu, true, length, 512)), 0u);
  const Bytes sent = Noised(toEcu, true, length, 512);
  const Bytes answered = Noised(fromEcu, false, length, 512);
  EXPECT_GT(FlippedBits(sent), 0u);
  EXPECT_NE(sent, answered);
  // Both directions interleaved: each is the same as its direction alone.
  Bytes bothSent(length, 0x00);
  Bytes bothAnswered(length, 0x00);
  // 64 divides the length of 16384 evenly, so no piece needs shortening. The answers go in as two
  // halves of 32, so the two directions also differ in chunk size.
  for (std::size_t at = 0; at < length; at += 64) {
    both.NoiseToEcu(std::span<std::uint8_t>(bothSent.data() + at, 64));
    both.NoiseFromEcu(std::span<std::uint8_t>(bothAnswered.data() + at, 32));
    both.NoiseFromEcu(std::span<std::uint8_t>(bothAnswered.data() + at + 32, 32));
  }
  EXPECT_EQ(bothSent, sent);
  EXPECT_EQ(bothAnswered, answered);
}

}  // namespace
}  // namespace SimTest
