// The simulator's command log: one line per command received, as it comes, with the command's name and its
// fields decoded in the slave's byte order ("SET_MTA address=0x08004000 ext=0x00"), so that a person or a
// test sees what a master sent without reading hex.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

namespace Sim {

// "PROGRAM_CLEAR mode=0x00 range=0x00004000"; "command 0xF8 (3 bytes)" for a code the slave does not know,
// "SET_MTA (3 bytes, too short)" for a packet too short for its fields.
std::string DescribeCommand(std::span<const std::uint8_t> packet, bool bigEndian);

class CommandLog {
 public:
  // Creates or empties `path`. Throws std::invalid_argument naming the file when it cannot be opened.
  CommandLog(const std::string& path, bool bigEndian);

  // Writes the packet's line and flushes it. False when the file takes no more (errno says why).
  bool Write(std::span<const std::uint8_t> packet);

  const std::string& Path() const { return path_; }

 private:
  struct Close {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::string path_;
  bool bigEndian_;
  std::unique_ptr<std::FILE, Close> file_;
};

}  // namespace Sim
