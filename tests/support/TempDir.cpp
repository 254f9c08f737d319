/*
 * Ties a randomly named directory to the life of an object: the constructor claims it, and the
 * destructor removes it.
 */
#include "TempDir.h"

#include <random>
#include <stdexcept>
#include <system_error>

#include "Files.h"

namespace TestSupport {

TempDir::TempDir() {
  // A new name until one is free: create_directory makes it only where nothing of that name is.
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate = base / ("nf-test-" + std::to_string(random()));
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
    // False without an error means that a directory of this name already exists, so the next
    // number is tried; a real error, such as a missing permission, ends the search at once.
    if (error) {
      throw std::runtime_error("cannot make " + candidate.string() + ": " + error.message());
    }
  }
  throw std::runtime_error("no free name for a scratch directory under " + base.string());
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload does not report a failed removal by throwing, which in a destructor
  // would end the program.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::File(const std::string& name) const {
  return (path_ / name).string();
}

std::string TempDir::Write(const std::string& name, std::string_view content) const {
  const std::filesystem::path file = path_ / name;
  // For "a/b.txt" this makes "a" first, because opening a file does not create its directory.
  std::filesystem::create_directories(file.parent_path());
  WriteFile(file, content);
  return file.string();
}

}  // namespace TestSupport
