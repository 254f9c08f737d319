// The simulator's seed-and-key lock: its key algorithm against the documented examples, the rules of GET_SEED
// and UNLOCK, seeds and keys in several packets, a new seed at every connect, a wrong key's disconnect, and
// the textual form of a protection.
#include <gtest/gtest.h>

#include "ProtectionText.h"
#include "SeedKeyLock.h"
#include "SimFixture.h"

namespace SimTest {
namespace {

// The README's examples of the example algorithm (also the example key library's test cases).
struct KeyExample {
  Bytes seed;
  Bytes key;
};

TEST(ExampleAlgorithm, GivesTheDocumentedKeys) {
  for (const KeyExample& example : {KeyExample{{0x01, 0x02, 0x03, 0x04}, {0x5D, 0x5C, 0x5F, 0x62}},
                                    KeyExample{{0xFF, 0xFF}, {0xA4, 0xA5}}, KeyExample{{0x37}, {0xA4}}}) {
    EXPECT_EQ(Sim::ExampleKey(example.seed), example.key);
  }
}

// A protected slave: seeds of `seedLength` bytes from the generator seed 5, at MAX_CTO `maxCto`.
Sim::Config Protected(std::uint8_t seedLength = 4, std::uint8_t maxCto = 255,
                      Sim::KeyAlgorithm algorithm = Sim::KeyAlgorithm::Example) {
  Sim::Config config;
  config.maxCto = maxCto;
  // The generator seed is fixed, so the seeds drawn, and with them the comparisons of one seed
  // with the next, come out the same on every run.
  config.protection = Sim::Protection{algorithm, seedLength, 5u};
  return config;
}

// Byte 1 is the mode: 0 asks for a seed from its beginning, 1 for what is left of it. Byte 2 names
// the resource, 0x10 being the one these tests find locked.
const Bytes kGetSeed{0xF8, 0x00, 0x10};
const Bytes kGetSeedRest{0xF8, 0x01, 0x10};

using SeedKeyRuleTest = SceneTest;

TEST_P(SeedKeyRuleTest, AnswersAsTheRuleSays) {
  ExpectProbeAnswered();
}

// The 4-byte seed of Protected() fits one answer, so a single GET_SEED completes it. Protected(10,
// 8) has room for 8 - 2 = 6 seed bytes an answer, so 4 are still to come and UNLOCK is too early.
// In the last row the first UNLOCK announces 10 key bytes and brings 6, which leaves 4; the
// probe's 5 breaks the count. The rows expect 0x21 for too few bytes, 0x22 for a mode or resource
// value not taken, and 0x29 for a command that does not fit the state.
INSTANTIATE_TEST_SUITE_P(
    Rules, SeedKeyRuleTest,
    ::testing::Values(
        SceneCase{"SeedOfAnUnprotectedSlave", Defaults, {kConnect}, kGetSeed, {0xFF, 0x00}},
        SceneCase{"SeedOfCalibrationIsNoneHere",
                  [](Sim::Config& c) { c = Protected(); },
                  {kConnect},
                  {0xF8, 0x00, 0x01},
                  {0xFF, 0x00}},
        SceneCase{"SeedOfTwoResourcesAtOnce",
                  [](Sim::Config& c) { c = Protected(); },
                  {kConnect},
                  {0xF8, 0x00, 0x11},
                  ErrorAnswer(0x22)},
        SceneCase{"SeedModeTwo",
                  [](Sim::Config& c) { c = Protected(); },
                  {kConnect},
                  {0xF8, 0x02, 0x10},
                  ErrorAnswer(0x22)},
        SceneCase{"SeedTooShort",
                  [](Sim::Config& c) { c = Protected(); },
                  {kConnect},
                  {0xF8, 0x00},
                  ErrorAnswer(0x21)},
        SceneCase{"RestOfASeedNeverBegun",
                  [](Sim::Config& c) { c = Protected(); },
                  {kConnect},
                  kGetSeedRest,
                  ErrorAnswer(0x29)},
        SceneCase{"RestOfASeedHandedOutWhole",
                  [](Sim::Config& c) { c = Protected(); },
                  {kConnect, kGetSeed},
                  kGetSeedRest,
                  ErrorAnswer(0x29)},
        SceneCase{"UnlockOfAnUnprotectedSlave", Defaults, {kConnect}, {0xF7, 0x01, 0x00}, ErrorAnswer(0x29)},
        SceneCase{"UnlockBeforeASeed",
                  [](Sim::Config& c) { c = Protected(); },
                  {kConnect},
                  {0xF7, 0x01, 0x00},
                  ErrorAnswer(0x29)},
        SceneCase{"UnlockBeforeTheWholeSeed",
                  [](Sim::Config& c) { c = Protected(10, 8); },
                  {kConnect, kGetSeed},
                  {0xF7, 0x01, 0x00},
                  ErrorAnswer(0x29)},
        SceneCase{"UnlockOfNoBytes",
                  [](Sim::Config& c) { c = Protected(); },
                  {kConnect, kGetSeed},
                  {0xF7, 0x00},
                  ErrorAnswer(0x21)},
        SceneCase{"UnlockShorterThanItsLength",
                  [](Sim::Config& c) { c = Protected(); },
                  {kConnect, kGetSeed},
                  {0xF7, 0x04, 0x01, 0x02},
                  ErrorAnswer(0x21)},
        SceneCase{"UnlockMiscountsTheRest",
                  [](Sim::Config& c) { c = Protected(4, 8); },
                  {kConnect, kGetSeed, {0xF7, 0x0A, 1, 2, 3, 4, 5, 6}},
                  {0xF7, 0x05, 1, 2, 3, 4, 5},
                  ErrorAnswer(0x29)}),
    SceneName);

using SeedKeyTest = SimFixture;

// GET_SEED until the whole seed is there; every answer's LENGTH is checked against what is still to come.
Bytes ReadSeed(RawLink& link, std::size_t maxCto) {
  // The seed's own size steers the loop: while it is empty the request is mode 0, later mode 1.
  // With 20 bytes and a maxCto of 8, the answers bring 6, 6, 6 and 2 bytes under LENGTH 20, 14, 8
  // and 2.
  Bytes seed;
  std::size_t total = 0;
  do {
    const auto answer = link.Exchange(seed.empty() ? kGetSeed : kGetSeedRest);
    // gtest's ASSERT macros need a void function, so the failure is only recorded here; the check
    // below then leaves with the bytes gathered so far, before at(1) could throw.
    EXPECT_TRUE(answer && answer->size() >= 2 && answer->at(0) == 0xFF);
    if (!answer || answer->size() < 2) {
      return seed;
    }
    // The first answer alone gives the whole length; a LENGTH of 0 there means nothing to unlock
    // and ends the loop with an empty seed.
    if (seed.empty()) {
      total = answer->at(1);
    }
    EXPECT_EQ(answer->at(1), total - seed.size());
    EXPECT_EQ(answer->size(), 2 + std::min(total - seed.size(), maxCto - 2));
    seed.insert(seed.end(), answer->begin() + 2, answer->end());
  } while (seed.size() < total && total > 0);
  return seed;
}

// UNLOCK packets counting down until every byte of `key` is sent; the answers in turn.
std::vector<Bytes> SendKey(RawLink& link, const Bytes& key, std::size_t maxCto) {
  std::vector<Bytes> answers;
  // Each packet holds maxCto - 2 key bytes after its two header bytes, so maxCto must be above 2
  // for the loop to advance. Byte 1 counts what is still to be sent, this packet included: a
  // 20-byte key at maxCto 8 goes out under 20, 14, 8 and 2.
  for (std::size_t sent = 0; sent < key.size(); sent += maxCto - 2) {
    const std::size_t count = std::min(key.size() - sent, maxCto - 2);
    Bytes packet(2 + count);
    packet[0] = 0xF7;
    packet[1] = static_cast<std::uint8_t>(key.size() - sent);
    std::copy_n(key.begin() + static_cast<std::ptrdiff_t>(sent), count, packet.begin() + 2);
    // A missing answer is kept as an empty Bytes, so the list has one entry for each packet and a
    // failed comparison shows which one went unanswered.
    answers.push_back(link.Exchange(packet).value_or(Bytes{}));
  }
  return answers;
}

// Byte 2 carries 0x10, the resource that kGetSeed asks for; kStatus has 0 there.
const Bytes kLockedStatus{0xFF, 0x00, 0x10, 0x00, 0x00, 0x00};

TEST_F(SeedKeyTest, TheRightKeyUnlocksProgrammingUntilTheNextConnect) {
  Launch(Protected());
  Connect();
  EXPECT_EQ(link->Exchange({0xFD}), kLockedStatus);
  EXPECT_EQ(link->Exchange(kProgramStart), ErrorAnswer(0x25));
  const Bytes seed = ReadSeed(*link, 255);
  ASSERT_EQ(seed.size(), 4u);
  EXPECT_EQ(SendKey(*link, Sim::ExampleKey(seed), 255), (std::vector<Bytes>{{0xFF, 0x00}}));
  EXPECT_EQ(link->Exchange({0xFD}), kStatus);
  EXPECT_EQ(link->Exchange(kGetSeed), (Bytes{0xFF, 0x00})) << "nothing left to unlock";
  EXPECT_EQ(link->Exchange(kProgramStart), (Bytes{0xFF, 0, 0, 255, 0, 0, 0}));

  // A CONNECT to the same running slave locks it again and makes it draw another seed, although
  // programming had begun.
  Connect();
  EXPECT_EQ(link->Exchange({0xFD}), kLockedStatus);
  const Bytes next = ReadSeed(*link, 255);
  EXPECT_EQ(next.size(), 4u);
  EXPECT_NE(next, seed);
}

TEST_F(SeedKeyTest, ALongSeedAndKeyTakeSeveralPackets) {
  Launch(Protected(20, 8));
  Connect();
  const Bytes seed = ReadSeed(*link, 8);
  ASSERT_EQ(seed.size(), 20u);
  EXPECT_EQ(sim->Commands().size(), 5u) << "CONNECT, GET_SEED mode 0 and three of mode 1";
  // The second byte of a positive UNLOCK answer is what is still locked: 0x10 until the last key
  // byte is in, then 0.
  EXPECT_EQ(SendKey(*link, Sim::ExampleKey(seed), 8),
            (std::vector<Bytes>{{0xFF, 0x10}, {0xFF, 0x10}, {0xFF, 0x10}, {0xFF, 0x00}}));
  EXPECT_EQ(link->Exchange(kProgramStart).value_or(Bytes{}).at(0), 0xFF);
}

TEST_F(SeedKeyTest, AWrongKeyIsRefusedAndDisconnects) {
  Launch(Protected(20, 8));
  Connect();
  Bytes key = Sim::ExampleKey(ReadSeed(*link, 8));
  // Flipping one bit makes the key wrong whatever the seed was, and doing so in the last byte
  // keeps the error in the fourth packet, so the first three are answered as for the right key.
  key.back() ^= 0x01;
  EXPECT_EQ(SendKey(*link, key, 8),
            (std::vector<Bytes>{{0xFF, 0x10}, {0xFF, 0x10}, {0xFF, 0x10}, ErrorAnswer(0x25)}));
  // This waits out its whole timeout when the test passes, hence 300 ms rather than the default
  // 2000.
  EXPECT_EQ(link->Exchange({0xFD}, std::chrono::milliseconds(300)), std::nullopt) << "disconnected";
  Connect();
  EXPECT_EQ(link->Exchange({0xFD}), kLockedStatus);
}

TEST_F(SeedKeyTest, RejectTakesNoKey) {
  Launch(Protected(4, 255, Sim::KeyAlgorithm::Reject));
  Connect();
  // The key is computed as for Example, so the refusal comes from the algorithm chosen and not
  // from a altered key.
  EXPECT_EQ(SendKey(*link, Sim::ExampleKey(ReadSeed(*link, 255)), 255),
            (std::vector<Bytes>{ErrorAnswer(0x25)}));
}

// A generator seed makes the seeds the same on every run; each connect draws the next.
TEST_F(SeedKeyTest, AGeneratorSeedGivesTheSameSeedsOnEveryRun) {
  std::vector<Bytes> runs[2];
  for (std::vector<Bytes>& seeds : runs) {
    Launch(Protected(16));
    for (int connect = 0; connect < 2; ++connect) {
      Connect();
      seeds.push_back(ReadSeed(*link, 255));
    }
    // Closes the link and stops this run's simulator before the next Launch replaces both; gtest
    // calls it once more after the test.
    TearDown();
  }
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_NE(runs[0][0], runs[0][1]);
}

struct ProtectionCase {
  const char* text;
  Sim::KeyAlgorithm algorithm;
  std::uint8_t seedLength;
  std::optional<std::uint32_t> generatorSeed;
};

TEST(ProtectionText, ValidTextsSayWhatTheyMean) {
  // Without a length the seed has 4 bytes, the algorithm's name may be in capitals, and the
  // generator's number may be hexadecimal: 0x10 gives 16.
  for (const ProtectionCase& valid : {
           ProtectionCase{"example", Sim::KeyAlgorithm::Example, 4, std::nullopt},
           ProtectionCase{"EXAMPLE:64", Sim::KeyAlgorithm::Example, 64, std::nullopt},
           ProtectionCase{"example:255:generator=0x10", Sim::KeyAlgorithm::Example, 255, 16u},
           ProtectionCase{"example:generator=7", Sim::KeyAlgorithm::Example, 4, 7u},
           ProtectionCase{"Reject:1", Sim::KeyAlgorithm::Reject, 1, std::nullopt},
       }) {
    std::string error;
    const std::optional<Sim::Protection> protection = Sim::ParseProtection(valid.text, error);
    ASSERT_TRUE(protection.has_value()) << valid.text << ": " << error;
    EXPECT_EQ(protection->algorithm, valid.algorithm) << valid.text;
    EXPECT_EQ(protection->seedLength, valid.seedLength) << valid.text;
    EXPECT_EQ(protection->generatorSeed, valid.generatorSeed) << valid.text;
  }
}

TEST(ProtectionText, InvalidTextsAreRefusedWithAReason) {
  struct Invalid {
    const char* text;
    const char* error;
  };
  // The whole message is compared, so a change of wording in ParseProtection has to be made here
  // too. A length after generator=N is refused even when the number itself would be valid, as in
  // example:generator=1:8.
  for (const Invalid& invalid : {
           Invalid{"", "invalid protection '': unknown algorithm '' (expected example or reject)"},
           Invalid{"secret",
                   "invalid protection 'secret': unknown algorithm 'secret' (expected example or reject)"},
           Invalid{"example:0", "invalid protection 'example:0': a seed of 0 bytes: SEED_BYTES is 1 to 255"},
           Invalid{"example:256",
                   "invalid protection 'example:256': a seed of 256 bytes: SEED_BYTES is 1 to 255"},
           Invalid{"example:four",
                   "invalid protection 'example:four': 'four' is not the seed's length (SEED_BYTES, "
                   "before generator=N)"},
           Invalid{"example:4:5",
                   "invalid protection 'example:4:5': '5' is not the seed's length (SEED_BYTES, "
                   "before generator=N)"},
           Invalid{"example:generator=1:8",
                   "invalid protection 'example:generator=1:8': '8' is not the seed's "
                   "length (SEED_BYTES, before generator=N)"},
           Invalid{"example:generator=",
                   "invalid protection 'example:generator=': takes one generator=N, N a "
                   "32-bit number"},
           Invalid{"example:generator=1:generator=2",
                   "invalid protection 'example:generator=1:generator=2': takes "
                   "one generator=N, N a 32-bit number"},
       }) {
    std::string error;
    EXPECT_FALSE(Sim::ParseProtection(invalid.text, error).has_value()) << invalid.text;
    EXPECT_EQ(error, invalid.error);
  }
}

}  // namespace
}  // namespace SimTest
