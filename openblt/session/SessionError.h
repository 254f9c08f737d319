// The failure of a session step, with the text kept for BltSessionGetLastError and its category, system code
// and detail kept for BltSessionGetLastErrorInfo (openblt_ext.h). Thrown inside the session module only; the
// C entry points catch it. Numbers in its texts are written by common/HexText.h.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "HexText.h"
#include "openblt_ext.h"

namespace OpenBlt::Session {

// What kind of failure it is, for programs: BLT_ERROR_* with the system's code and one detail number.
struct ErrorInfo {
  std::uint32_t category = BLT_ERROR_STATE;
  std::int32_t systemCode = 0;
  std::uint32_t detail = 0;
};

class SessionError : public std::runtime_error {
 public:
  enum class Kind {
    Failed,    // the step failed; the line is still usable
    LineLost,  // the line hung up or broke down; the port is of no further use
  };

  // A lost line is BLT_ERROR_LINE_LOST unless said otherwise; any other failure BLT_ERROR_STATE.
  explicit SessionError(const std::string& text, Kind kind = Kind::Failed)
      : std::runtime_error(text),
        kind_(kind),
        info_{kind == Kind::LineLost ? BLT_ERROR_LINE_LOST : BLT_ERROR_STATE, 0, 0} {}
  SessionError(const std::string& text, ErrorInfo info, Kind kind = Kind::Failed)
      : std::runtime_error(text), kind_(kind), info_(info) {}

  bool LineLost() const { return kind_ == Kind::LineLost; }
  const ErrorInfo& Info() const { return info_; }

 private:
  Kind kind_;
  ErrorInfo info_;
};

}  // namespace OpenBlt::Session
