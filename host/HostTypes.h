// Types that cross the boundary between a host application and a flash handler.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Core {

// UTF-16 code units with an explicit length; std::nullopt is an absent text.
using HostText = std::optional<std::u16string_view>;

using MessageCallback = std::function<void(std::u16string_view)>;
using ProgressCallback = std::function<void(std::int32_t)>;

class ArgumentException : public std::invalid_argument {
 public:
  explicit ArgumentException(const std::string& message) : std::invalid_argument(message) {}
};

class ArgumentNullException : public ArgumentException {
 public:
  explicit ArgumentNullException(const std::string& message) : ArgumentException(message) {}
};

class ArgumentOutOfRangeException : public ArgumentException {
 public:
  explicit ArgumentOutOfRangeException(const std::string& message) : ArgumentException(message) {}
};

}  // namespace Core
