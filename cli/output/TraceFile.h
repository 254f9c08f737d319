// nativeflash --trace FILE: the session module's trace hook (BltSessionSetTraceHook of openblt_ext.h) writing
// each packet's line (TraceText.h) to FILE as it comes, so that what was sent before a hang or a second
// Ctrl-C is in the file. The hook is set while a TraceFile is installed and taken off again when it goes;
// off, as without --trace, it costs the session nothing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "TraceText.h"

namespace Cli {

class TraceFile {
 public:
  // Creates or empties `path` (UTF-8) and writes the header line; nullptr, with the reason in `error`, when
  // it cannot.
  static std::unique_ptr<TraceFile> Open(const std::string& path, std::string& error);
  // Takes the hook off if it is set, and closes the file.
  ~TraceFile();
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  // Sets the session module's trace hook to this file, until Uninstall or the destructor.
  void Install();
  void Uninstall();

  // Writes the line of one packet: what the hook does.
  void Packet(bool sent, std::uint64_t microseconds, const std::uint8_t* packet, std::uint32_t length);
  // Why a line could not be written ("cannot write the trace file PATH: No space left on device; packets
  // are missing from it"), once any could not; nullopt while every line was written.
  std::optional<std::string> Problem() const { return problem_; }

 private:
  TraceFile(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
  static void Hook(void* context, std::uint32_t direction, std::uint64_t microseconds,
                   const std::uint8_t* packet, std::uint32_t length);
  void Write(const std::string& line);

  std::FILE* file_;
  std::string path_;
  TraceDecoder decoder_;
  bool installed_ = false;
  std::optional<std::string> problem_;
};

}  // namespace Cli
