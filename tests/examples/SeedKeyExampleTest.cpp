// The example key library's two functions against the algorithm's documented keys (the README's "Seed and
// key", which the simulator's own code of it is tested against too) and its return codes.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "seedkey.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(SeedKeyExample, OffersProgramming) {
  std::uint8_t privileges = 0;
  EXPECT_EQ(XCP_GetAvailablePrivileges(&privileges), XCP_KEY_OK);
  EXPECT_EQ(privileges, 0x10);
}

struct KeyExample {
  Bytes seed;
  Bytes key;
};

TEST(SeedKeyExample, GivesTheDocumentedKeys) {
  for (const KeyExample& example : {KeyExample{{0x01, 0x02, 0x03, 0x04}, {0x5D, 0x5C, 0x5F, 0x62}},
                                    KeyExample{{0xFF, 0xFF}, {0xA4, 0xA5}}, KeyExample{{0x37}, {0xA4}}}) {
    std::array<std::uint8_t, 255> key{};
    std::uint8_t keyLength = static_cast<std::uint8_t>(key.size());
    ASSERT_EQ(XCP_ComputeKeyFromSeed(0x10, static_cast<std::uint8_t>(example.seed.size()),
                                     example.seed.data(), &keyLength, key.data()),
              XCP_KEY_OK);
    EXPECT_EQ(Bytes(key.begin(), key.begin() + keyLength), example.key);
  }
}

TEST(SeedKeyExample, ALongestSeedGivesAKeyAsLong) {
  Bytes seed(255);
  for (std::size_t i = 0; i < seed.size(); ++i) {
    seed[i] = static_cast<std::uint8_t>(i * 7);
  }
  std::array<std::uint8_t, 255> key{};
  std::uint8_t keyLength = static_cast<std::uint8_t>(key.size());
  ASSERT_EQ(XCP_ComputeKeyFromSeed(0x10, 255, seed.data(), &keyLength, key.data()), XCP_KEY_OK);
  EXPECT_EQ(keyLength, 255);
  // The last byte wraps around to the first seed byte, and its index adds 254.
  EXPECT_EQ(key[254], static_cast<std::uint8_t>((seed[254] ^ 0x5A) + seed[0] + 254));
}

TEST(SeedKeyExample, RefusesWhatItCannotAnswer) {
  const Bytes seed{1, 2, 3, 4};
  std::array<std::uint8_t, 4> key{};
  std::uint8_t keyLength = 4;
  EXPECT_EQ(XCP_ComputeKeyFromSeed(0x01, 4, seed.data(), &keyLength, key.data()),
            XCP_KEY_PRIVILEGE_NOT_AVAILABLE);
  EXPECT_EQ(XCP_ComputeKeyFromSeed(0x10, 0, seed.data(), &keyLength, key.data()),
            XCP_KEY_INVALID_SEED_LENGTH);
  keyLength = 3;
  EXPECT_EQ(XCP_ComputeKeyFromSeed(0x10, 4, seed.data(), &keyLength, key.data()), XCP_KEY_BUFFER_TOO_SMALL);
  EXPECT_EQ(keyLength, 3) << "the caller's size, untouched";
}

}  // namespace
