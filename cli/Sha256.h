// The SHA-256 digest of a file, for production records of what was flashed. One file per system behind
// this header: OpenSSL's EVP here (Sha256OpenSsl.cpp); a Windows build would use BCrypt.
#pragma once

#include <optional>
#include <string>

namespace Cli {

// The digest as 64 lowercase hexadecimal digits; nullopt with the reason in `error` when the file cannot be
// read.
std::optional<std::string> FileSha256(const std::string& path, std::string& error);

}  // namespace Cli
