// A started simulator and a raw link to it, for the simulator's tests; configurations with faults given as
// text; and the runner of their tables of one rule each (SceneCase).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "EcuSimulator.h"
#include "FaultText.h"
#include "RawLink.h"

namespace SimTest {

inline const Bytes kPositive{0xFF};
inline Bytes ErrorAnswer(std::uint8_t code) {
  return Bytes{0xFE, code};
}

// The default configuration with the faults of `texts` (in their textual form); a text that is no fault
// fails the test.
inline Sim::Config WithFaults(std::initializer_list<const char*> texts) {
  Sim::Config config;
  for (const char* text : texts) {
    std::string error;
    const auto fault = Sim::ParseFault(text, error);
    EXPECT_TRUE(fault.has_value()) << error;
    config.faults.push_back(fault.value_or(Sim::Fault{}));
  }
  return config;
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

// One rule of the slave, as a row of a table: a configuration, packets that set the scene (each must be
// answered positively), the probe and its expected answer.
struct SceneCase {
  const char* name;
  std::function<void(Sim::Config&)> configure;
  std::vector<Bytes> scene;
  Bytes probe;
  Bytes answer;
};

inline void PrintTo(const SceneCase& c, std::ostream* os) {
  *os << c.name;
}

// The test's name in a table instantiated from SceneCases.
inline std::string SceneName(const ::testing::TestParamInfo<SceneCase>& info) {
  return info.param.name;
}

// The configuration of a SceneCase that changes nothing.
inline void Defaults(Sim::Config&) {}

class SceneTest : public SimFixture, public ::testing::WithParamInterface<SceneCase> {
 protected:
  // Launches the case's slave, sets its scene and checks the probe's answer.
  void ExpectProbeAnswered() {
    Sim::Config config;
    GetParam().configure(config);
    Launch(config);
    for (const Bytes& packet : GetParam().scene) {
      const auto answer = link->Exchange(packet);
      ASSERT_TRUE(answer.has_value()) << "no answer to a scene packet";
      ASSERT_EQ(answer->at(0), 0xFF) << "scene packet refused with code "
                                     << int(answer->size() > 1 ? (*answer)[1] : 0);
    }
    EXPECT_EQ(link->Exchange(GetParam().probe), GetParam().answer);
  }
};

}  // namespace SimTest
