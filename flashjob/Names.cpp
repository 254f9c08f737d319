// The names of the job's enumerations, for logs and machine-readable reports.
#include "JobOptions.h"
#include "JobProgress.h"
#include "JobResult.h"
#include "openblt_ext.h"

namespace FlashJob {
namespace {

template <typename Enum, std::size_t N>
std::optional<Enum> Named(std::string_view name, const Enum (&values)[N], std::string_view (*nameOf)(Enum)) {
  for (const Enum value : values) {
    if (nameOf(value) == name) {
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string_view VerifyModeName(VerifyMode mode) {
  switch (mode) {
    case VerifyMode::Strong:
      return "strong";
    case VerifyMode::Checksum:
      return "checksum";
    case VerifyMode::ReadBack:
      return "readback";
    case VerifyMode::None:
      break;
  }
  return "none";
}

std::optional<VerifyMode> VerifyModeNamed(std::string_view name) {
  static constexpr VerifyMode kModes[] = {VerifyMode::Strong, VerifyMode::Checksum, VerifyMode::ReadBack,
                                          VerifyMode::None};
  return Named(name, kModes, VerifyModeName);
}

std::string_view JobKindName(JobKind kind) {
  switch (kind) {
    case JobKind::Flash:
      return "flash";
    case JobKind::VerifyOnly:
      return "verify-only";
    case JobKind::IfChanged:
      break;
  }
  return "if-changed";
}

std::string_view PhaseName(Phase phase) {
  switch (phase) {
    case Phase::Checking:
      return "checking";
    case Phase::Connecting:
      return "connecting";
    case Phase::Erasing:
      return "erasing";
    case Phase::Programming:
      return "programming";
    case Phase::Verifying:
      return "verifying";
    case Phase::Closing:
      break;
  }
  return "closing";
}

std::optional<Phase> PhaseNamed(std::string_view name) {
  static constexpr Phase kPhases[] = {Phase::Checking,    Phase::Connecting, Phase::Erasing,
                                      Phase::Programming, Phase::Verifying,  Phase::Closing};
  return Named(name, kPhases, PhaseName);
}

std::string_view OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Flashed:
      return "flashed";
    case Outcome::FlashedWithWarning:
      return "flashed-with-warning";
    case Outcome::AlreadyOnEcu:
      return "already-on-ecu";
    case Outcome::Equal:
      return "equal";
    case Outcome::Different:
      return "different";
    case Outcome::CannotConnect:
      return "cannot-connect";
    case Outcome::FileRefused:
      return "file-refused";
    case Outcome::FileChanged:
      return "file-changed";
    case Outcome::ProgrammingFailed:
      return "programming-failed";
    case Outcome::VerifyDiffers:
      return "verify-differs";
    case Outcome::VerifyFailed:
      return "verify-failed";
    case Outcome::Unverifiable:
      return "unverifiable";
    case Outcome::EndRefused:
      return "end-refused";
    case Outcome::Stopped:
      return "stopped";
    case Outcome::InvalidArgument:
      return "invalid-argument";
    case Outcome::Internal:
      break;
  }
  return "internal";
}

bool Succeeded(Outcome outcome) {
  return outcome == Outcome::Flashed || outcome == Outcome::FlashedWithWarning ||
         outcome == Outcome::AlreadyOnEcu || outcome == Outcome::Equal;
}

std::string_view StrengthName(Strength strength) {
  switch (strength) {
    case Strength::None:
      return "none";
    case Strength::Strong:
      return "strong";
    case Strength::Weak:
      break;
  }
  return "weak";
}

std::string_view LibraryError::CategoryName() const {
  return BltErrorCategoryName(category);
}

}  // namespace FlashJob
