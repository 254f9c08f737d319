/*
 * Moves whole files through binary streams, so that no line ending is translated. The byte
 * versions go through the text versions, which leaves the opening and the error checks in one
 * place.
 */
#include "Files.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace TestSupport {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) {
    throw std::runtime_error("cannot read " + path.string());
  }
  std::ostringstream content;
  // An empty file sets failbit on `content` here, but str() still gives an empty string, so it is
  // not taken for an error.
  content << stream.rdbuf();
  return content.str();
}

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
  const std::string content = ReadFile(path);
  return std::vector<std::uint8_t>(content.begin(), content.end());
}

void WriteFile(const std::filesystem::path& path, std::string_view content) {
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Buffered data may reach the file only on closing, so the check comes after it.
  stream.close();
  if (!stream) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

void WriteBytes(const std::filesystem::path& path, std::span<const std::uint8_t> content) {
  WriteFile(path, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  // A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b".
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  return lines;
}

}  // namespace TestSupport
