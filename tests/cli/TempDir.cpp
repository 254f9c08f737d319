/*
 * Makes a uniquely named directory under the system's temporary path, writes test files into it
 * and deletes the whole tree when the object goes. Failures to create, write or read are thrown,
 * so a test stops at its set-up.
 */
#include "TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace CliTest {

TempDir::TempDir() {
  // mkdtemp() overwrites the six X in place, so it needs a writable string of its own.
  std::string pattern = (std::filesystem::temp_directory_path() / "nativeflash-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed for " + pattern);
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // The overload with an error code does not throw for file system errors; an exception leaving a
  // destructor would end the test program.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
  const std::filesystem::path file = std::filesystem::path(path_) / name;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream stream(file, std::ios::binary);
  stream << content;
  if (!stream) {
    throw std::runtime_error("cannot write " + file.string());
  }
  return file.string();
}

std::string ReadFile(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) {
    throw std::runtime_error("cannot read " + path);
  }
  std::ostringstream content;
  content << stream.rdbuf();
  return content.str();
}

}  // namespace CliTest
