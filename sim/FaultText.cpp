// The textual form of a fault, as ecusim and nativeflash take it on their command lines.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <span>
#include <string>

#include "FaultText.h"
#include "HexText.h"
#include "XcpProtocol.h"

namespace Sim {

namespace Xcp = Common::Xcp;

namespace {

// Turns the text of a command-line argument into a Fault or a ChecksumType, and holds the help
// text for the fault syntax. ParseFault cuts the text at its first colon: the kind stands before
// it and decides how the rest is read. Silent-connect and hangup are settled on the spot, noise
// goes to ParseNoise, and the other kinds share one path for command, markers and parameter. Names
// are looked up by ParseNamedCode, and refusals of a fault leave through Invalid. No state is kept
// between calls. The help text is written by hand, so a change to the syntax has to be made in
// both places.
constexpr std::string_view kHelp =
    "A fault is one of:\n"
    "  silent-connect                    CONNECT is never answered\n"
    "  error:CMD[#N][@ADDR][:CODE]       the N-th matching CMD is answered with error CODE (default "
    "GENERIC)\n"
    "  silent:CMD[#N][@ADDR]             the N-th matching CMD is not answered\n"
    "  busy:CMD[#N][@ADDR][:COUNT]       from the N-th matching CMD on, COUNT answers CMD_BUSY (default 1)\n"
    "  garble:CMD[#N][@ADDR]             the answer to the N-th matching CMD arrives corrupted\n"
    "  truncate:CMD[#N][@ADDR]           the answer to the N-th matching CMD stops part-way\n"
    "  hangup:N                          the line hangs up when the N-th frame arrives (N >= 1)\n"
    "  flip:CMD[#N][@ADDR][:BYTE.BIT]    the N-th matching CMD arrives with one bit flipped and is\n"
    "                                    handled as it arrived (the slave does not notice); default:\n"
    "                                    bit 0 of the frame's last byte after the command code\n"
    "  noise:N[:DIRECTION][:seed=S]      bits flip at random on the line, one per N bytes on average\n"
    "                                    (N >= 1; each byte alone, LEN bytes too); DIRECTION to-ecu\n"
    "                                    (default), from-ecu or both; a seed S (default 1) always\n"
    "                                    gives the same flips\n"
    "CMD: CONNECT, DISCONNECT, GET_STATUS, SYNCH, GET_SEED, UNLOCK, SET_MTA, UPLOAD, BUILD_CHECKSUM,\n"
    "     PROGRAM_START, PROGRAM_CLEAR, PROGRAM, PROGRAM_RESET, PROGRAM_MAX, a command code such as 0xD0,\n"
    "     or * for any.\n"
    "#N:  the N-th command that matches (default 1).\n"
    "@ADDR: only commands working at ADDR match: SET_MTA to ADDR, or PROGRAM_CLEAR, PROGRAM,\n"
    "     PROGRAM_MAX, UPLOAD or BUILD_CHECKSUM whose range from the MTA covers ADDR.\n"
    "CODE: SYNCH, CMD_BUSY, PGM_ACTIVE, CMD_UNKNOWN, CMD_SYNTAX, OUT_OF_RANGE, WRITE_PROTECTED, "
    "ACCESS_DENIED,\n"
    "     ACCESS_LOCKED, SEQUENCE, MEMORY_OVERFLOW, GENERIC, VERIFY, or a number such as 0x31.\n"
    "BYTE.BIT: the frame's byte as it goes on the wire (0 is LEN, 1 the command code, 2 the byte after it)\n"
    "     and its bit (0-7); a command whose frame has no such byte does not match.\n"
    "Numbers are decimal or 0x-prefixed hexadecimal; names are not case-sensitive.\n"
    "Examples: silent-connect, error:PROGRAM_CLEAR#3, error:PROGRAM@0x08004100:ACCESS_DENIED,\n"
    "          silent:PROGRAM_START, busy:PROGRAM:5, garble:CONNECT, truncate:GET_STATUS, hangup:20,\n"
    "          flip:PROGRAM_MAX#7 (bit 0 of the last data byte of the 7th PROGRAM_MAX),\n"
    "          flip:SET_MTA:6.0 (moves a little-endian SET_MTA's address by 0x100),\n"
    "          flip:PROGRAM#2:1.0 (the second PROGRAM's code 0xD0 arrives as 0xD1, PROGRAM_CLEAR),\n"
    "          noise:10000, noise:10000:both, noise:5000:from-ecu:seed=42\n";

std::string Upper(std::string_view text) {
  std::string result(text);
  // The lambda takes an unsigned char because std::toupper is undefined for negative values, which
  // a plain char above 0x7F can be.
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return result;
}

using Common::ParseNumber;

// A code of `names` by its short name (not case-sensitive), or a number up to 0xFF.
std::optional<std::uint8_t> ParseNamedCode(std::string_view text, std::span<const Xcp::NamedCode> names) {
  // Only the text is put in capitals, so an entry of the table can match only if its short name is
  // in capitals too. Names are tried before numbers.
  const std::string upper = Upper(text);
  for (const Xcp::NamedCode& entry : names) {
    if (upper == entry.shortName) {
      return entry.code;
    }
  }
  // The limit is checked before the cast: 0x131 is refused instead of being cut down to 0x31.
  if (const auto number = ParseNumber(text); number && *number <= 0xFF) {
    return static_cast<std::uint8_t>(*number);
  }
  return std::nullopt;
}

// Sets the message and returns nullopt in one go, so that a parser can refuse with a single return
// statement. `text` is the whole fault as the user typed it, not just the part that failed.
std::optional<Fault> Invalid(std::string& error, std::string_view text, const std::string& why) {
  error = "invalid fault '" + std::string(text) + "': " + why;
  return std::nullopt;
}

// noise:N[:to-ecu|from-ecu|both][:seed=S], `rest` being what follows "noise:".
std::optional<Fault> ParseNoise(std::string_view text, std::string_view rest, std::string& error) {
  // What the text leaves out keeps the defaults of Fault: direction ToEcu and seed 1.
  Fault fault;
  fault.kind = FaultKind::Noise;
  const std::size_t colon = rest.find(':');
  const auto oneIn = ParseNumber(rest.substr(0, colon));
  if (!oneIn || *oneIn == 0) {
    return Invalid(error, text,
                   "noise needs a number of bytes per flipped bit of 1 or more, as in noise:10000");
  }
  fault.count = *oneIn;
  bool haveDirection = false;
  bool haveSeed = false;
  // `start` is the colon in front of the part being read. For "10000:both:seed=7" it is 5, then
  // 10: the first part is the 4 characters from 6, "both", the second runs to the end, "seed=7". A
  // trailing colon gives an empty part, which is refused below.
  for (std::size_t start = colon; start != std::string_view::npos;) {
    const std::size_t next = rest.find(':', start + 1);
    const std::string_view part =
        rest.substr(start + 1, next == std::string_view::npos ? next : next - start - 1);
    const std::string upper = Upper(part);
    // rfind with position 0 can only match at the very start, so this is a prefix test; the 5
    // below is the length of "SEED=".
    if (upper.rfind("SEED=", 0) == 0) {
      const auto seed = ParseNumber(part.substr(5));
      if (haveSeed || !seed) {
        return Invalid(error, text, "noise takes one seed=S, S a 32-bit number");
      }
      fault.noiseSeed = *seed;
      haveSeed = true;
    } else if (!haveDirection && (upper == "TO-ECU" || upper == "FROM-ECU" || upper == "BOTH")) {
      fault.noiseDirection = upper == "TO-ECU"     ? NoiseDirection::ToEcu
                             : upper == "FROM-ECU" ? NoiseDirection::FromEcu
                                                   : NoiseDirection::Both;
      haveDirection = true;
    } else {
      // A second direction ends up here as well, since the branch above is closed once
      // haveDirection is set.
      return Invalid(
          error, text,
          "'" + std::string(part) + "' is neither one direction (to-ecu, from-ecu, both) nor one seed=S");
    }
    start = next;
  }
  return fault;
}

}  // namespace

std::optional<ChecksumType> ParseChecksumType(std::string_view text, std::string& error) {
  error.clear();
  const auto code =
      Upper(text) == "NONE" ? std::optional<std::uint8_t>(0x00) : ParseNamedCode(text, Xcp::kChecksumTypes);
  if (!code) {
    error = "invalid checksum type '" + std::string(text) +
            "': expected ADD_11, ADD_12, ADD_14, ADD_22, ADD_24, ADD_44, CRC_16, CRC_16_CITT, CRC_32, "
            "USER_DEFINED, NONE or a type code 1-255";
    return std::nullopt;
  }
  // A number needs no entry in kChecksumTypes, so the result can be a code which that table does
  // not list.
  return static_cast<ChecksumType>(*code);
}

std::string_view FaultSyntaxHelp() {
  return kHelp;
}

std::optional<Fault> ParseFault(std::string_view text, std::string& error) {
  error.clear();
  const std::size_t colon = text.find(':');
  const std::string kind = Upper(text.substr(0, colon));
  // Without a colon, colon + 1 would wrap round to 0 and `rest` would be the whole text again,
  // hence the separate case.
  const std::string_view rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
  Fault fault;
  if (kind == "SILENT-CONNECT") {
    // Tests for the colon and not for an empty `rest`, so "silent-connect:" is refused too.
    if (colon != std::string_view::npos) {
      return Invalid(error, text, "silent-connect takes nothing after it");
    }
    fault.kind = FaultKind::SilentConnect;
    fault.command = Xcp::kConnect;
    return fault;
  }
  if (kind == "NOISE") {
    return ParseNoise(text, rest, error);
  }
  if (kind == "HANGUP") {
    const auto count = ParseNumber(rest);
    if (!count || *count == 0) {
      return Invalid(error, text, "hangup needs a frame count of 1 or more, as in hangup:20");
    }
    fault.kind = FaultKind::HangUp;
    fault.count = *count;
    return fault;
  }
  // Set for the kinds that accept a ':' parameter after the command; the others are refused
  // further down if one is given.
  bool takesParameter = false;
  if (kind == "ERROR") {
    fault.kind = FaultKind::ErrorAtCommand;
    takesParameter = true;
  } else if (kind == "SILENT") {
    fault.kind = FaultKind::SilentAtCommand;
  } else if (kind == "BUSY") {
    fault.kind = FaultKind::Busy;
    takesParameter = true;
  } else if (kind == "GARBLE") {
    fault.kind = FaultKind::Garble;
  } else if (kind == "TRUNCATE") {
    fault.kind = FaultKind::Truncate;
  } else if (kind == "FLIP") {
    fault.kind = FaultKind::Flip;
    takesParameter = true;
  } else {
    return Invalid(
        error, text,
        "unknown kind '" + std::string(text.substr(0, colon)) +
            "' (expected silent-connect, error, silent, busy, garble, truncate, hangup, flip or noise)");
  }
  if (colon == std::string_view::npos || rest.empty()) {
    return Invalid(error, text, "a command is needed after '" + std::string(text.substr(0, colon)) + ":'");
  }
  // CMD[#N][@ADDR][:PARAMETER]
  const std::size_t parameterColon = rest.find(':');
  // In "PROGRAM#2@0x08004100:ACCESS_DENIED" this is "PROGRAM#2@0x08004100", and the command is
  // what precedes the first marker, "PROGRAM".
  std::string_view target = rest.substr(0, parameterColon);
  const std::size_t markers = target.find_first_of("#@");
  const std::string_view command = target.substr(0, markers);
  if (command == "*") {
    fault.command = 0;
  } else if (const auto code = ParseNamedCode(command, Xcp::kCommands); code && *code != 0) {
    fault.command = *code;  // 0 is no command: a Fault takes it for any
  } else {
    return Invalid(error, text, "unknown command '" + std::string(command) + "'");
  }
  // What remains is empty or starts with '#' or '@', because the command ended at the first of
  // them. The loop relies on this when it takes target[0] as the marker.
  target.remove_prefix(command.size());
  bool haveOccurrence = false;
  // Each pass takes one marker and its value, so '#' and '@' may come in either order.
  while (!target.empty()) {
    const char marker = target[0];
    target.remove_prefix(1);
    const std::size_t next = target.find_first_of("#@");
    const std::string_view value = target.substr(0, next);
    // Uses the size of the value, not `next`, which is npos for the last marker.
    target.remove_prefix(value.size());
    const auto number = ParseNumber(value);
    if (marker == '#') {
      if (haveOccurrence || !number || *number == 0) {
        return Invalid(error, text, "'#' needs one occurrence number of 1 or more");
      }
      fault.occurrence = *number;
      haveOccurrence = true;
    } else {
      // The optional itself records that an address was given, so address 0 is accepted and still
      // blocks a second '@'.
      if (fault.address || !number) {
        return Invalid(error, text, "'@' needs one address such as 0x08004000");
      }
      fault.address = *number;
    }
  }
  // With no parameter the defaults of Fault stand: error 0x31, one busy answer, or no flipByte.
  if (parameterColon != std::string_view::npos) {
    const std::string_view parameter = rest.substr(parameterColon + 1);
    if (!takesParameter) {
      return Invalid(error, text, std::string(text.substr(0, colon)) + " takes no ':' parameter");
    }
    if (fault.kind == FaultKind::ErrorAtCommand) {
      const auto code = ParseNamedCode(parameter, Xcp::kErrors);
      if (!code) {
        return Invalid(error, text, "unknown error code '" + std::string(parameter) + "'");
      }
      fault.errorCode = *code;
    } else if (fault.kind == FaultKind::Flip) {
      const std::size_t dot = parameter.find('.');
      const auto byte = ParseNumber(parameter.substr(0, dot));
      // The case without a dot is kept apart because dot + 1 would wrap to 0: "6" would then be
      // read as byte 6, bit 6. With "6.0" the byte is 6 and the bit 0.
      const auto bit =
          ParseNumber(dot == std::string_view::npos ? std::string_view() : parameter.substr(dot + 1));
      if (!byte || *byte > 0xFF || !bit || *bit > 7) {
        return Invalid(
            error, text,
            "flip needs BYTE.BIT, a frame byte 0-255 (0 is LEN) and a bit 0-7, as in flip:SET_MTA:6.0");
      }
      fault.flipByte = static_cast<std::uint8_t>(*byte);
      fault.flipBit = static_cast<std::uint8_t>(*bit);
    } else {
      // Only Busy gets here, as the last kind with takesParameter set. Another kind that takes a
      // parameter needs a branch of its own above, or its text is read as a busy count.
      const auto count = ParseNumber(parameter);
      if (!count || *count == 0) {
        return Invalid(error, text, "busy needs a count of 1 or more, as in busy:PROGRAM:5");
      }
      fault.count = *count;
    }
  }
  return fault;
}

}  // namespace Sim
