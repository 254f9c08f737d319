// The failure of a session step, with the text kept for BltSessionGetLastError. Thrown inside the session
// module only; the C entry points catch it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace OpenBlt::Session {

class SessionError : public std::runtime_error {
 public:
  enum class Kind {
    Failed,    // the step failed; the line is still usable
    LineLost,  // the line hung up or broke down; the port is of no further use
  };

  explicit SessionError(const std::string& text, Kind kind = Kind::Failed)
      : std::runtime_error(text), kind_(kind) {}

  Kind GetKind() const { return kind_; }
  bool LineLost() const { return kind_ == Kind::LineLost; }

 private:
  Kind kind_;
};

// "0x0800ABCD" (digits 8) or "0x31" (digits 2), as the module's error texts write numbers.
inline std::string HexText(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
  return text;
}

}  // namespace OpenBlt::Session
