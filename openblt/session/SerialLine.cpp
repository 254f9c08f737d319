#include "SerialLine.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

#include "LineRescue.h"

namespace OpenBlt::Session {

bool IsStandardRate(std::uint32_t baudRate) {
  return std::find(std::begin(kStandardRates), std::end(kStandardRates), baudRate) !=
         std::end(kStandardRates);
}

void CheckOpenPreconditions(const std::string& device, std::uint32_t baudRate, bool lineHasRate) {
  if (lineHasRate && !IsStandardRate(baudRate)) {
    throw SessionError(
        device + ": unsupported baud rate " + std::to_string(baudRate) + " bit/s (standard rates only)",
        ErrorInfo{BLT_ERROR_RATE_NOT_SUPPORTED, 0, 0});
  }
  if (device.empty()) {
    throw SessionError("no serial port named in the transport settings");
  }
}

std::string FailureText(const std::string& device, const std::string& what, const std::string& systemText) {
  return device + ": " + (what.empty() ? systemText : what + " (" + systemText + ")");
}

void CheckNotAbandoned(const std::string& device, const LineRescue* rescue) {
  if (rescue != nullptr && rescue->Abandoned()) {
    throw SessionError(device + ": the port was abandoned (BltSessionAbandonPort)",
                       SessionError::Kind::LineLost);
  }
}

std::uint32_t MillisecondsLeft(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) {
    return 0;
  }
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<std::uint32_t>(std::min<long long>(ms, kLongestWaitMs));
}

SerialLine::SerialLine(std::string device, LineRescue* rescue)
    : device_(std::move(device)), rescue_(rescue) {}

bool SerialLine::Abandoned() const {
  return rescue_ != nullptr && rescue_->Abandoned();
}

void SerialLine::CheckNotAbandoned() const {
  Session::CheckNotAbandoned(device_, rescue_);
}

bool SerialLine::DisarmRescue() noexcept {
  const LineRescue::Release release = rescue_ != nullptr ? rescue_->Disarm() : LineRescue::Release::Kept;
  return release != LineRescue::Release::AbandonedClosed;
}

void SerialLine::Fail(const std::string& what, const std::string& systemText, ErrorInfo info,
                      bool lineLost) const {
  throw SessionError(FailureText(device_, what, systemText), info,
                     lineLost ? SessionError::Kind::LineLost : SessionError::Kind::Failed);
}

}  // namespace OpenBlt::Session
