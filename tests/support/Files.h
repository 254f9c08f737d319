// Whole files read and written in one go, byte for byte. Each throws std::runtime_error naming the file.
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

// Creates or replaces the file.
void WriteFile(const std::filesystem::path& path, std::string_view content);
void WriteBytes(const std::filesystem::path& path, std::span<const std::uint8_t> content);

}  // namespace TestSupport
