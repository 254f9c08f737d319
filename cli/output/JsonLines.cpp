#include "JsonLines.h"

#include <cstdio>
#include <iterator>
#include <nlohmann/json.hpp>

#include "Utf.h"

namespace Cli::JsonLines {
namespace {

using Core::Utils::AppLogger;
using json = nlohmann::ordered_json;

constexpr const char* kLevels[] = {"debug", "info", "warning", "error"};

const char* LevelName(AppLogger::LogLevel level) {
  switch (level) {
    case AppLogger::LogLevel::Debug:
      return kLevels[0];
    case AppLogger::LogLevel::Info:
      return kLevels[1];
    case AppLogger::LogLevel::Warning:
      return kLevels[2];
    case AppLogger::LogLevel::Error:
      break;
  }
  return kLevels[3];
}

AppLogger::LogLevel LevelNamed(const std::string& name) {
  if (name == kLevels[0]) {
    return AppLogger::LogLevel::Debug;
  }
  if (name == kLevels[1]) {
    return AppLogger::LogLevel::Info;
  }
  return name == kLevels[2] ? AppLogger::LogLevel::Warning : AppLogger::LogLevel::Error;
}

double Seconds(std::chrono::milliseconds duration) {
  return std::chrono::duration<double>(duration).count();
}

std::chrono::milliseconds Milliseconds(double seconds) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000.0 + 0.5));
}

// A value of `object`, or `fallback` where it is missing or of another type.
template <typename T>
T Get(const json& object, const char* key, T fallback) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) {
    return fallback;
  }
  try {
    return found->get<T>();
  } catch (const json::exception&) {
    return fallback;
  }
}

json Object(const StartEvent& event) {
  return {{"type", "start"},      {"file", event.file},    {"port", event.port}, {"segments", event.segments},
          {"bytes", event.bytes}, {"sha256", event.sha256}};
}

json Object(const AppLogger::LogEntry& entry) {
  return {{"type", "log"},
          {"level", LevelName(entry.level)},
          {"operation", Core::ToUtf8(entry.operation)},
          {"source", Core::ToUtf8(entry.sourceFile)},
          {"message", Core::ToUtf8(entry.message)}};
}

json Object(const ProgressSnapshot& snapshot) {
  json event{{"type", "progress"},
             {"phase", PhaseName(snapshot.phase)},
             {"percent", snapshot.percent},
             {"bytesDone", snapshot.bytesDone},
             {"bytesTotal", snapshot.totalBytes}};
  if (snapshot.bytesPerSecond) {
    event["bytesPerSecond"] = static_cast<std::uint64_t>(*snapshot.bytesPerSecond);
  }
  if (snapshot.componentPercent) {
    event["componentPercent"] = *snapshot.componentPercent;
  }
  if (snapshot.precheck) {
    event["precheck"] = true;  // the comparison before an --if-changed flash
  }
  return event;
}

json Object(const WaitEvent& event) {
  json waiting{{"type", "waiting"},
               {"port", event.port},
               {"secondsLeft", Seconds(event.left)},
               {"tries", event.tries}};
  if (!event.reason.empty()) {
    waiting["reason"] = event.reason;
  }
  return waiting;
}

json Object(const WaitEndEvent& event) {
  return {{"type", "waited"},
          {"port", event.port},
          {"connected", event.connected},
          {"tries", event.tries},
          {"secondsLeft", Seconds(event.left)},
          {"seconds", event.seconds}};
}

json Object(const ResultEvent& event) {
  json result{{"type", "result"},
              {"ok", event.Ok()},
              {"exitCode", event.exitCode},
              {"job", event.job},
              {"outcome", event.outcome.empty() ? json(nullptr) : json(event.outcome)},
              {"file", event.file},
              {"port", event.port},
              {"sha256", event.sha256},
              {"bytes", event.bytes},
              {"seconds", event.seconds},
              {"verified", event.Verified()}};
  if (event.verify) {
    result["verify"] = {{"method", event.verify->method},
                        {"mode", event.verify->mode},
                        {"strength", event.verify->strength},
                        {"checksum", event.verify->checksum},
                        {"checksummedBytes", event.verify->checksummedBytes},
                        {"readBackBytes", event.verify->readBackBytes},
                        {"skippedBytes", event.verify->skippedBytes},
                        {"seconds", event.verify->seconds}};
  } else {
    result["verify"] = nullptr;
  }
  if (event.failure) {
    result["failure"] = {
        {"kind", event.failure->kind},
        {"message", event.failure->line},
        {"reason", event.failure->reason},
        {"category", event.failure->category.empty() ? json(nullptr) : json(event.failure->category)}};
  } else {
    result["failure"] = nullptr;
  }
  if (event.tries) {
    result["tries"] = *event.tries;
  }
  if (event.difference) {
    result["difference"] = {{"address", event.difference->address},
                            {"expected", event.difference->expected},
                            {"read", event.difference->read}};
  }
  if (event.precheck) {
    result["precheck"] = {{"equal", event.precheck->equal},
                          {"finding", event.precheck->finding},
                          {"reason", event.precheck->reason}};
  }
  result["version"] = event.version;
  result["time"] = event.time;
  return result;
}

json Object(const SummaryEvent& event) {
  return {{"type", "summary"},          {"ok", event.exitCode == 0},
          {"exitCode", event.exitCode}, {"job", event.job},
          {"ecus", event.ecus},         {"succeeded", event.succeeded},
          {"flashed", event.flashed},   {"failed", event.ecus - event.succeeded},
          {"file", event.file}};
}

std::optional<Event> EventOf(const json& object) {
  const std::string type = Get<std::string>(object, "type", "");
  if (type == "start") {
    return StartEvent{Get<std::string>(object, "file", ""), Get<std::string>(object, "port", ""),
                      Get<std::size_t>(object, "segments", 0), Get<std::uint64_t>(object, "bytes", 0),
                      Get<std::string>(object, "sha256", "")};
  }
  if (type == "log") {
    return AppLogger::LogEntry{LevelNamed(Get<std::string>(object, "level", "error")),
                               Core::ToUtf16(Get<std::string>(object, "message", "")), false,
                               Core::ToUtf16(Get<std::string>(object, "operation", "")),
                               Core::ToUtf16(Get<std::string>(object, "source", ""))};
  }
  if (type == "progress") {
    const std::optional<Phase> phase = PhaseNamed(Get<std::string>(object, "phase", ""));
    if (!phase) {
      return std::nullopt;
    }
    ProgressSnapshot snapshot;
    snapshot.phase = *phase;
    snapshot.percent = Get<std::int32_t>(object, "percent", 0);
    snapshot.bytesDone = Get<std::uint64_t>(object, "bytesDone", 0);
    snapshot.totalBytes = Get<std::uint64_t>(object, "bytesTotal", 0);
    if (object.contains("bytesPerSecond")) {
      snapshot.bytesPerSecond = Get<double>(object, "bytesPerSecond", 0);
      if (*snapshot.bytesPerSecond > 0 && snapshot.totalBytes >= snapshot.bytesDone) {
        snapshot.secondsLeft =
            static_cast<double>(snapshot.totalBytes - snapshot.bytesDone) / *snapshot.bytesPerSecond;
      }
    }
    if (object.contains("componentPercent")) {
      snapshot.componentPercent = Get<std::int32_t>(object, "componentPercent", 0);
    }
    snapshot.precheck = Get<bool>(object, "precheck", false);
    return snapshot;
  }
  if (type == "waiting") {
    return WaitEvent{Get<std::string>(object, "port", ""),
                     Milliseconds(Get<double>(object, "secondsLeft", 0)), Get<unsigned>(object, "tries", 0),
                     Get<std::string>(object, "reason", "")};
  }
  if (type == "waited") {
    return WaitEndEvent{Get<std::string>(object, "port", ""), Get<bool>(object, "connected", false),
                        Get<unsigned>(object, "tries", 0),
                        Milliseconds(Get<double>(object, "secondsLeft", 0)),
                        Get<double>(object, "seconds", 0)};
  }
  if (type == "result") {
    ResultEvent result;
    result.job = Get<std::string>(object, "job", "flash");
    result.outcome = Get<std::string>(object, "outcome", "");
    result.exitCode = Get<int>(object, "exitCode", 1);
    result.file = Get<std::string>(object, "file", "");
    result.port = Get<std::string>(object, "port", "");
    result.sha256 = Get<std::string>(object, "sha256", "");
    result.bytes = Get<std::uint64_t>(object, "bytes", 0);
    result.seconds = Get<double>(object, "seconds", 0);
    if (const auto verify = object.find("verify"); verify != object.end() && verify->is_object()) {
      result.verify = VerifySummary{Get<std::string>(*verify, "method", ""),
                                    Get<std::string>(*verify, "checksum", ""),
                                    Get<std::uint64_t>(*verify, "checksummedBytes", 0),
                                    Get<std::uint64_t>(*verify, "readBackBytes", 0),
                                    Get<std::uint64_t>(*verify, "skippedBytes", 0),
                                    Get<double>(*verify, "seconds", 0),
                                    Get<std::string>(*verify, "mode", ""),
                                    Get<std::string>(*verify, "strength", "")};
    }
    if (const auto failure = object.find("failure"); failure != object.end() && failure->is_object()) {
      result.failure =
          Failure{Get<std::string>(*failure, "kind", ""), Get<std::string>(*failure, "message", ""),
                  Get<std::string>(*failure, "reason", ""), Get<std::string>(*failure, "category", "")};
    }
    if (object.contains("tries")) {
      result.tries = Get<unsigned>(object, "tries", 0);
    }
    if (const auto difference = object.find("difference");
        difference != object.end() && difference->is_object()) {
      result.difference = Difference{Get<std::uint32_t>(*difference, "address", 0),
                                     Get<std::uint8_t>(*difference, "expected", 0),
                                     Get<std::uint8_t>(*difference, "read", 0)};
    }
    if (const auto precheck = object.find("precheck"); precheck != object.end() && precheck->is_object()) {
      result.precheck =
          PrecheckSummary{Get<bool>(*precheck, "equal", false), Get<std::string>(*precheck, "finding", ""),
                          Get<std::string>(*precheck, "reason", "")};
    }
    result.version = Get<std::string>(object, "version", "");
    result.time = Get<std::string>(object, "time", "");
    return result;
  }
  if (type == "summary") {
    return SummaryEvent{Get<int>(object, "exitCode", 1),        Get<std::string>(object, "job", "flash"),
                        Get<std::size_t>(object, "ecus", 0),    Get<std::size_t>(object, "succeeded", 0),
                        Get<std::size_t>(object, "flashed", 0), Get<std::string>(object, "file", "")};
  }
  return std::nullopt;
}

}  // namespace

std::string_view TypeOf(const Event& event) {
  static constexpr std::string_view kTypes[] = {"start",  "log",    "progress", "waiting",
                                                "waited", "result", "summary"};
  static_assert(std::size(kTypes) == std::variant_size_v<Event>);
  return kTypes[event.index()];
}

std::string Encode(const Event& event, const Tag& tag) {
  json object = std::visit([](const auto& typed) { return Object(typed); }, event);
  if (tag.ecu != 0) {
    object["ecu"] = tag.ecu;
    if (!tag.port.empty()) {
      object["port"] = tag.port;
    }
  }
  return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<Decoded> Decode(std::string_view line) {
  const json object = json::parse(line.begin(), line.end(), nullptr, false);
  if (!object.is_object()) {
    return std::nullopt;
  }
  std::optional<Event> event = EventOf(object);
  if (!event) {
    return std::nullopt;
  }
  return Decoded{std::move(*event),
                 Tag{Get<std::size_t>(object, "ecu", 0), Get<std::string>(object, "port", "")}};
}

std::string UtcTimestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto millis = floor<milliseconds>(time);
  const auto day = floor<days>(millis);
  const year_month_day date{day};
  const hh_mm_ss clock{millis - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
  return text;
}

}  // namespace Cli::JsonLines
