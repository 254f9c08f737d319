// The failure of a session step, with the text kept for BltSessionGetLastError. Thrown inside the session
// module only; the C entry points catch it. Numbers in its texts are written by common/HexText.h.
#pragma once

#include <stdexcept>
#include <string>

#include "HexText.h"

namespace OpenBlt::Session {

class SessionError : public std::runtime_error {
 public:
  enum class Kind {
    Failed,    // the step failed; the line is still usable
    LineLost,  // the line hung up or broke down; the port is of no further use
  };

  explicit SessionError(const std::string& text, Kind kind = Kind::Failed)
      : std::runtime_error(text), kind_(kind) {}

  bool LineLost() const { return kind_ == Kind::LineLost; }

 private:
  Kind kind_;
};

}  // namespace OpenBlt::Session
