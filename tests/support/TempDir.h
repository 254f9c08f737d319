// A scratch directory under the system's temporary directory for one test, removed with everything in it
// afterwards.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace TestSupport {

class TempDir {
 public:
  TempDir();  // throws std::runtime_error when the directory cannot be made
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // Path()/name as text; the file need not exist.
  std::string File(const std::string& name) const;
  // Writes `content` to Path()/name (creating directories on the way) and returns the file's path.
  std::string Write(const std::string& name, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

}  // namespace TestSupport
