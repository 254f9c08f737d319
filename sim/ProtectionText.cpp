/*
 * Turns the colon-separated text of a protection into a Protection value. The text is split first,
 * then the leading part selects the algorithm and the remaining parts are taken in order as
 * options. The first part that does not fit ends parsing with an error message that quotes the
 * whole text.
 */
#include "ProtectionText.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <vector>

#include "HexText.h"

namespace Sim {
namespace {

constexpr std::string_view kHelp =
    "A protection locks programming by seed and key: ALGORITHM[:SEED_BYTES][:generator=N]\n"
    "  ALGORITHM     example: UNLOCK takes the key of the example key library (examples/seedkey);\n"
    "                reject: no key is right (an ECU whose key library the master does not have)\n"
    "  SEED_BYTES    the seed's length, 1 to 255 (default 4); the key is as long. A seed or key longer\n"
    "                than MAX_CTO - 2 takes several GET_SEED or UNLOCK packets\n"
    "  generator=N   the seeds come from a generator seeded with N, the same on every run (default:\n"
    "                a random generator)\n"
    "Every CONNECT draws a new seed; a wrong key is answered ERR_ACCESS_LOCKED and disconnects.\n"
    "Examples: example, example:64, example:8:generator=7, reject\n";

std::string Lower(std::string_view text) {
  std::string result(text);
  // The unsigned char parameter matters: tolower is undefined for negative values other than EOF,
  // which a plain char may hold.
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

// The texts joined, by appending (GCC 12 takes a text put before a std::string for an overlapping copy).
std::string Join(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) {
    text += part;
  }
  return text;
}

std::optional<Protection> Invalid(std::string& error, std::string_view text, std::string_view why) {
  error = Join({"invalid protection '", text, "': ", why});
  return std::nullopt;
}

}  // namespace

std::string_view ProtectionSyntaxHelp() {
  return kHelp;
}

std::optional<Protection> ParseProtection(std::string_view text, std::string& error) {
  std::vector<std::string_view> parts;
  // Splits without copying: the parts are views into `text`. Even an empty text yields one empty
  // part, so parts[0] exists; "example:8:generator=7" yields three.
  for (std::string_view rest = text;;) {
    const std::size_t colon = rest.find(':');
    parts.push_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(colon + 1);
  }

  // Options that the text leaves out keep the values Protection starts with.
  Protection protection;
  const std::string algorithm = Lower(parts[0]);
  if (algorithm == "example") {
    protection.algorithm = KeyAlgorithm::Example;
  } else if (algorithm == "reject") {
    protection.algorithm = KeyAlgorithm::Reject;
  } else {
    return Invalid(error, text, Join({"unknown algorithm '", parts[0], "' (expected example or reject)"}));
  }

  bool lengthSeen = false;
  bool generatorSeen = false;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    constexpr std::string_view kGenerator = "generator=";
    // substr stops at the end of a short part, so "64" simply compares unequal. Lowering the
    // prefix lets "Generator=7" match too.
    if (Lower(part.substr(0, kGenerator.size())) == kGenerator) {
      const auto seed = Common::ParseNumber(part.substr(kGenerator.size()));
      if (generatorSeen || !seed) {
        return Invalid(error, text, "takes one generator=N, N a 32-bit number");
      }
      generatorSeen = true;
      protection.generatorSeed = *seed;
      continue;
    }
    const auto length = Common::ParseNumber(part);
    // Any part without the generator prefix must be the length, given once and before the
    // generator: "example:generator=7:8" is refused here.
    if (lengthSeen || generatorSeen || !length) {
      return Invalid(error, text,
                     Join({"'", part, "' is not the seed's length (SEED_BYTES, before generator=N)"}));
    }
    // The range is checked before the cast to eight bits, which would turn 256 into 0.
    if (*length < 1 || *length > 255) {
      return Invalid(error, text, Join({"a seed of ", part, " bytes: SEED_BYTES is 1 to 255"}));
    }
    lengthSeen = true;
    protection.seedLength = static_cast<std::uint8_t>(*length);
  }
  return protection;
}

}  // namespace Sim
