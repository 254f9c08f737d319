#include "TraceFile.h"

#include <cerrno>
#include <cstring>
#include <span>

#include "FileOpen.h"
#include "openblt_ext.h"

namespace Cli {

std::unique_ptr<TraceFile> TraceFile::Open(const std::string& path, std::string& error) {
  std::FILE* file = OpenFile(path, "wb");  // binary: the same line ends on every system
  if (file == nullptr) {
    error = "cannot open the trace file " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<TraceFile> trace(new TraceFile(file, path));
  trace->Write(TraceHeader());
  return trace;
}

TraceFile::~TraceFile() {
  Uninstall();
  std::fclose(file_);
}

void TraceFile::Install() {
  BltSessionSetTraceHook(&TraceFile::Hook, this);
  installed_ = true;
}

void TraceFile::Uninstall() {
  if (installed_) {
    BltSessionSetTraceHook(nullptr, nullptr);
    installed_ = false;
  }
}

void TraceFile::Hook(void* context, std::uint32_t direction, std::uint64_t microseconds,
                     const std::uint8_t* packet, std::uint32_t length) {
  static_cast<TraceFile*>(context)->Packet(direction == BLT_TRACE_SENT, microseconds, packet, length);
}

void TraceFile::Packet(bool sent, std::uint64_t microseconds, const std::uint8_t* packet,
                       std::uint32_t length) {
  try {
    Write(decoder_.Line(sent, microseconds, std::span<const std::uint8_t>(packet, length)));
  } catch (const std::exception& e) {
    // The hook runs inside the library's call, which nothing may leave by an exception.
    if (!problem_) {
      problem_ = "cannot write the trace file " + path_ + ": " + e.what() + "; packets are missing from it";
    }
  }
}

void TraceFile::Write(const std::string& line) {
  // Each line at once, so that the file holds every packet up to the moment the program ends, however it
  // ends (a hang, a second Ctrl-C).
  const bool written = std::fwrite(line.data(), 1, line.size(), file_) == line.size() &&
                       std::fputc('\n', file_) != EOF && std::fflush(file_) == 0;
  if (!written && !problem_) {
    problem_ = "cannot write the trace file " + path_ + ": " + std::strerror(errno) +
               "; packets are missing from it";
  }
  std::clearerr(file_);
}

}  // namespace Cli
