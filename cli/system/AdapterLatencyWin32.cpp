// The adapter latency look on Windows: the lookup over the registry (AdapterLatencyRegistry.cpp) on the
// system's registry, below HKEY_LOCAL_MACHINE, read-only.
#include <windows.h>

#include <cwchar>

#include "AdapterLatency.h"

namespace Cli {
namespace {

std::wstring Wide(const std::string& text) {
  const int units = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(units > 0 ? units : 0), L'\0');
  if (units > 0) {
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
  }
  return wide;
}

std::string Narrow(const wchar_t* text, int units) {
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text, units, narrow.data(), bytes, nullptr, nullptr);
  }
  return narrow;
}

class SystemRegistry final : public RegistryView {
 public:
  std::vector<std::string> SubKeys(const std::string& key) const override {
    std::vector<std::string> names;
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(key).c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &opened) !=
        ERROR_SUCCESS) {
      return names;
    }
    for (DWORD index = 0;; ++index) {
      wchar_t name[256];  // the longest key name the registry allows, and its NUL
      DWORD length = 256;
      const LONG result = ::RegEnumKeyExW(opened, index, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (result != ERROR_SUCCESS) {
        break;  // ERROR_NO_MORE_ITEMS, or a key that changed meanwhile
      }
      names.push_back(Narrow(name, static_cast<int>(length)));
    }
    ::RegCloseKey(opened);
    return names;
  }

  std::optional<std::string> Text(const std::string& key, const std::string& name) const override {
    wchar_t text[256];
    DWORD size = sizeof text;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, Wide(key).c_str(), Wide(name).c_str(), RRF_RT_REG_SZ, nullptr,
                       text, &size) != ERROR_SUCCESS) {
      return std::nullopt;  // none, another type, or longer than any port's name
    }
    return Narrow(text, static_cast<int>(::wcsnlen(text, sizeof text / sizeof text[0])));
  }

  std::optional<std::uint32_t> Number(const std::string& key, const std::string& name) const override {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, Wide(key).c_str(), Wide(name).c_str(), RRF_RT_REG_DWORD, nullptr,
                       &value, &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    return value;
  }
};

}  // namespace

const char* const kDeviceTree = "SYSTEM\\CurrentControlSet\\Enum";

std::optional<AdapterLatency> ReadAdapterLatency(const std::string& device, const std::string& systemRoot) {
  return ReadRegistryLatency(device, SystemRegistry(), systemRoot);
}

std::optional<std::string> LatencyHint(const std::string& device, const std::string& systemRoot) {
  return RegistryLatencyHint(device, SystemRegistry(), systemRoot);
}

}  // namespace Cli
