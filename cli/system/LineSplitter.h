// The lines of a child's output as its pipe hands it over, in pieces of any size (ChildSetPosix.cpp,
// ChildSetWin32.cpp): a line ends at "\n", and a "\r" before it (a Windows line end) is no part of it. What
// is left when the pipe ends is one line more.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace Cli {

class LineSplitter {
 public:
  // Takes `piece` and calls `onLine(std::string)` for every line that it completes, in order.
  template <typename OnLine>
  void Feed(std::string_view piece, OnLine&& onLine) {
    pending_.append(piece);
    std::size_t start = 0;
    for (std::size_t newline = pending_.find('\n'); newline != std::string::npos;
         newline = pending_.find('\n', start)) {
      const std::size_t end = newline > start && pending_[newline - 1] == '\r' ? newline - 1 : newline;
      onLine(pending_.substr(start, end - start));
      start = newline + 1;
    }
    pending_.erase(0, start);
  }

  // At the end of the pipe: calls `onLine` with the rest of it, where there is one.
  template <typename OnLine>
  void Finish(OnLine&& onLine) {
    if (!pending_.empty()) {
      std::string rest;
      rest.swap(pending_);
      onLine(std::move(rest));
    }
  }

 private:
  std::string pending_;  // the start of a line whose end has not come yet
};

}  // namespace Cli
