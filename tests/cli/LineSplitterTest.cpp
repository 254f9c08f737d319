// The lines of a child's output, however its pipe cut it: every line once, in order, without "\n" or the
// "\r" of a Windows line end, the rest at the end of the pipe as a line of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LineSplitter.h"

namespace Cli {
namespace {

struct SplitCase {
  const char* name;
  std::vector<std::string> pieces;  // as the reads of the pipe returned them
  std::vector<std::string> lines;   // what the end of the pipe has given by then
};

const SplitCase kCases[] = {
    {"OneLinePerPiece", {"first\n", "second\n"}, {"first", "second"}},
    {"SeveralLinesInOnePiece", {"a\nb\nc\n"}, {"a", "b", "c"}},
    {"ALineCutAnywhere", {"pro", "gre", "ss 50%\nend\n"}, {"progress 50%", "end"}},
    {"WindowsLineEnds", {"a\r\nb\r\n"}, {"a", "b"}},
    {"AWindowsLineEndCutBetweenItsBytes", {"a\r", "\nb\n"}, {"a", "b"}},
    {"EmptyLinesKept", {"\n\r\n\n"}, {"", "", ""}},
    {"ACarriageReturnInsideALineKept", {"50%\r60%\n"}, {"50%\r60%"}},
    {"TheRestWithoutALineEndAtTheEnd", {"done\n", "no newline"}, {"done", "no newline"}},
    {"NothingLeftIsNoLine", {"done\n"}, {"done"}},
    {"NoOutputAtAll", {}, {}},
};

class LineSplitterTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(LineSplitterTest, GivesEveryLineOnce) {
  LineSplitter splitter;
  std::vector<std::string> lines;
  const auto onLine = [&](std::string line) { lines.push_back(std::move(line)); };
  for (const std::string& piece : GetParam().pieces) {
    splitter.Feed(piece, onLine);
  }
  splitter.Finish(onLine);
  EXPECT_EQ(lines, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Pieces, LineSplitterTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SplitCase>& caseInfo) {
                           return std::string(caseInfo.param.name);
                         });

TEST(LineSplitter, AnUnfinishedLineWaitsForItsEnd) {
  LineSplitter splitter;
  std::vector<std::string> lines;
  const auto onLine = [&](std::string line) { lines.push_back(std::move(line)); };
  splitter.Feed("half a li", onLine);
  EXPECT_TRUE(lines.empty());
  splitter.Feed("ne\nand", onLine);
  EXPECT_EQ(lines, std::vector<std::string>{"half a line"});
}

}  // namespace
}  // namespace Cli
