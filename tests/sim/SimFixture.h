// A started simulator and a raw link to it, for the simulator's tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "EcuSimulator.h"
#include "RawLink.h"

namespace SimTest {

inline const Bytes kPositive{0xFF};
inline Bytes ErrorAnswer(std::uint8_t code) {
  return Bytes{0xFE, code};
}

class SimFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    link.reset();
    if (sim) {
      sim->Stop();
    }
  }

  void Launch(Sim::Config config = {}) {
    sim = std::make_unique<Sim::EcuSimulator>(std::move(config));
    sim->Start();
    link = std::make_unique<RawLink>(sim->SlavePath());
  }

  // CONNECT and PROGRAM_START, each expected to succeed.
  void Connect() { ASSERT_EQ(link->Exchange({0xFF, 0x00}).value_or(Bytes{}).at(0), 0xFF); }
  void StartProgramming() {
    Connect();
    ASSERT_EQ(link->Exchange({0xD2}).value_or(Bytes{0}).at(0), 0xFF);
  }

  // Polls `condition` until it holds or `timeout` has passed; its last value.
  template <typename Condition>
  static bool WaitFor(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        return condition();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  std::unique_ptr<Sim::EcuSimulator> sim;
  std::unique_ptr<RawLink> link;
};

}  // namespace SimTest
