// The probe of a Windows console's escape sequences (ConsoleEscapes.h) against a scripted console: the bar
// only where virtual-terminal mode was taken, reads back and is acted on; otherwise the console is left as it
// was found, and a probe that showed as text is erased.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ConsoleEscapes.h"

namespace CliTest {
namespace {

using Cli::ConsoleCalls;
using Cli::kVirtualTerminalProcessing;

constexpr std::uint32_t kPlainMode = 0x0003;  // processed output, wrap at the end of a line

// A console as a case describes it, which records what the probe did to it.
class ScriptedConsole : public ConsoleCalls {
 public:
  struct Script {
    bool console = true;  // a console at all
    std::uint32_t mode = kPlainMode;
    bool takesMode = true;      // SetConsoleMode succeeds
    bool keepsMode = true;      // and the mode reads back as set
    bool showsEscapes = false;  // the probe's characters show as text (and move the cursor)
  };

  explicit ScriptedConsole(Script script) : script_(script), mode_(script.mode) {}

  std::optional<std::uint32_t> Mode() override {
    return script_.console ? std::optional<std::uint32_t>(mode_) : std::nullopt;
  }
  bool SetMode(std::uint32_t mode) override {
    setModes.push_back(mode);
    if (!script_.takesMode) {
      return false;
    }
    mode_ = script_.keepsMode ? mode : mode & ~kVirtualTerminalProcessing;
    return true;
  }
  std::optional<Cursor> CursorPosition() override { return cursor_; }
  bool Write(std::string_view text) override {
    written += text;
    if (script_.showsEscapes) {
      cursor_.column += static_cast<int>(text.size());
    }
    return true;
  }
  void Erase(Cursor from, std::size_t cells) override {
    erasedAt = from;
    erasedCells = cells;
    cursor_ = from;
  }

  std::uint32_t ModeNow() const { return mode_; }
  Cursor CursorNow() const { return cursor_; }

  std::vector<std::uint32_t> setModes;
  std::string written;
  std::optional<Cursor> erasedAt;
  std::size_t erasedCells = 0;

 private:
  Script script_;
  std::uint32_t mode_;
  Cursor cursor_{6, 2, 80};  // after a prompt
};

struct ProbeCase {
  const char* name;
  ScriptedConsole::Script script;
  bool takesEscapes;
  bool probeWritten;
  bool modeLeftOn;  // virtual-terminal processing on after the probe
  std::optional<std::uint32_t> modeToPutBack;
};

constexpr std::uint32_t kVtMode = kPlainMode | kVirtualTerminalProcessing;

const ProbeCase kProbeCases[] = {
    {"AConsoleOfToday", {}, true, true, true, kPlainMode},
    {"ModeOnAlready", {true, kVtMode}, true, true, true, std::nullopt},
    {"NoConsole", {false}, false, false, false, std::nullopt},
    {"ALegacyConsoleRefusesTheMode", {true, kPlainMode, false}, false, false, false, std::nullopt},
    {"TheModeIsTakenButNotKept", {true, kPlainMode, true, false}, false, false, false, std::nullopt},
    {"TheModeReadsBackButEscapesShowAsText",
     {true, kPlainMode, true, true, true},
     false,
     true,
     false,
     std::nullopt},
    {"ModeOnAlreadyButEscapesShowAsText", {true, kVtMode, true, true, true}, false, true, true, std::nullopt},
};

class EscapeProbe : public testing::TestWithParam<ProbeCase> {};

TEST_P(EscapeProbe, TheBarOnlyWhereTheConsoleActsOnEscapes) {
  const ProbeCase& scenario = GetParam();
  ScriptedConsole console(scenario.script);
  const Cli::EscapeProbe probe = Cli::ProbeEscapes(console);
  EXPECT_EQ(probe.takesEscapes, scenario.takesEscapes);
  EXPECT_EQ(probe.modeToPutBack, scenario.modeToPutBack);
  EXPECT_EQ(console.written, scenario.probeWritten ? std::string(Cli::kEscapeProbe) : std::string());
  EXPECT_EQ((console.ModeNow() & kVirtualTerminalProcessing) != 0, scenario.modeLeftOn);
  if (!scenario.takesEscapes && scenario.script.console) {
    EXPECT_EQ(console.ModeNow(), scenario.script.mode) << "the console's mode as it was found";
  }
  if (scenario.script.showsEscapes) {
    ASSERT_TRUE(console.erasedAt.has_value()) << "the probe's text was left on the screen";
    EXPECT_EQ(console.erasedAt->column, 6);
    EXPECT_EQ(console.erasedAt->row, 2);
    EXPECT_EQ(console.erasedCells, Cli::kEscapeProbe.size());
    EXPECT_EQ(console.CursorNow().column, 6) << "the cursor back where it was";
  } else {
    EXPECT_FALSE(console.erasedAt.has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EscapeProbe, testing::ValuesIn(kProbeCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
}  // namespace CliTest
