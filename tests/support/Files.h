// Whole files read and written in one go, byte for byte (each throws std::runtime_error naming the file), and
// text cut into lines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace TestSupport {

std::string ReadFile(const std::filesystem::path& path);
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path);

// The lines of `text`, without their line endings.
std::vector<std::string> Lines(const std::string& text);

// Creates or replaces the file.
void WriteFile(const std::filesystem::path& path, std::string_view content);
void WriteBytes(const std::filesystem::path& path, std::span<const std::uint8_t> content);

}  // namespace TestSupport
