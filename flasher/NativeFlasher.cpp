/*
 * Runs one flash job through the OpenBLT library: InitializeBootloader fills the process-wide
 * settings and connects, FlashFirmware loads the S-record file and sends its segments through
 * RunPhase twice, first to erase and then to program, and CloseBootloader stops the session and
 * lets the loaded firmware go. m_hDevice enforces that order within one object, while
 * s_sessionHolder keeps a second object out. Library failures are logged and returned as false,
 * but exceptions from ToAnsiString reach the caller. A failed flash leaves the session open, so
 * CloseBootloader is still due.
 */
#include "NativeFlasher.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "AnsiString.h"
#include "AppLogger.h"
#include "FlashProgress.h"
#include "openblt.h"

namespace Native {
namespace {

using Core::Utils::AppLogger;

constexpr std::u16string_view kSourceFile = u"NativeFlasher.cpp";
constexpr std::u16string_view kInitializeBootloader = u"InitializeBootloader";
constexpr std::u16string_view kFlashFirmware = u"FlashFirmware";
constexpr std::u16string_view kCloseBootloader = u"CloseBootloader";

// Session settings: XCP 1.0 on RS-232 at 115200 bit/s; timeouts in milliseconds.
constexpr std::uint16_t kTimeoutT1 = 1000;   // command response
constexpr std::uint16_t kTimeoutT3 = 2000;   // start programming
constexpr std::uint16_t kTimeoutT4 = 10000;  // erase memory
constexpr std::uint16_t kTimeoutT5 = 1000;   // program memory and reset
constexpr std::uint16_t kTimeoutT6 = 50;     // connect response
constexpr std::uint16_t kTimeoutT7 = 2000;   // busy-wait timer
constexpr std::uint8_t kConnectMode = 0;
constexpr std::uint32_t kBaudRate = 115200;

// Upper bound of one erase request, and so also the step between two progress reports of that
// phase.
constexpr std::uint32_t kEraseBlockSize = 0x8000;
constexpr std::uint32_t kWriteBlockSize = 256;
// Counts the terminating NUL, so the longest accepted port name is 255 bytes.
constexpr std::size_t kPortNameCapacity = 256;

// Handed to the library by pointer; they must outlive every call, so they live for the whole process.
// Only InitializeBootloader writes them.
t_blt_session_settings_xcp_v10 xcpSettings{};
t_blt_transport_settings_xcp_v10_rs232 transportSettings{};
char s_portName[kPortNameCapacity]{};

// The object whose InitializeBootloader connected the process's one library session, until its
// CloseBootloader or its destructor; null while no object holds it.
const NativeFlasher* s_sessionHolder = nullptr;

// Replaces "{0}" in `text` by `value` in unsigned decimal.
std::u16string Format(std::u16string_view text, std::uint32_t value) {
  // Decimal digits are ASCII, so copying them char by char into a u16string below is already
  // correct UTF-16.
  const std::string digits = std::to_string(value);
  std::u16string result(text);
  const std::size_t at = result.find(u"{0}");
  if (at != std::u16string::npos) {
    result.replace(at, 3, std::u16string(digits.begin(), digits.end()));
  }
  return result;
}

// An absent text yields the prefix alone, so callers can log a path or port before ToAnsiString
// rejects it with an exception.
std::u16string WithSuffix(std::u16string_view prefix, const Core::HostText& text) {
  std::u16string result(prefix);
  if (text) {
    result += *text;
  }
  return result;
}

// Calling an empty std::function throws std::bad_function_call; the test makes the callback
// optional.
void Report(const Core::ProgressCallback& onProgress, std::int32_t percent) {
  if (onProgress) {
    onProgress(percent);
  }
}

// One phase of FlashFirmware: every segment in blocks of `blockSize` bytes through `call`, progress from
// `progressStart` over its share of the job.
struct FlashPhase {
  std::uint32_t blockSize;
  // A plain function pointer: the lambdas below capture nothing and convert to it, which lets both
  // phases be constexpr tables.
  std::uint32_t (*call)(std::uint32_t address, std::uint32_t len, const std::uint8_t* data);
  std::u16string_view noSegment;    // "... at index {0} ..."
  std::u16string_view callFailure;  // "... at base address: {0}"
  std::int32_t progressStart;
};

constexpr FlashPhase kErasePhase{kEraseBlockSize,
                                 [](std::uint32_t address, std::uint32_t len, const std::uint8_t*) {
                                   // Erasing needs only the range; the data parameter exists to
                                   // share the signature with programming.
                                   return BltSessionClearMemory(address, len);
                                 },
                                 u"Could not resolve segment info at index {0} during erase phase.",
                                 u"BltSessionClearMemory() failed at base address: {0}",
                                 FlashProgress::kEraseStart};

constexpr FlashPhase kProgramPhase{kWriteBlockSize,
                                   [](std::uint32_t address, std::uint32_t len, const std::uint8_t* data) {
                                     return BltSessionWriteData(address, len, data);
                                   },
                                   u"Could not resolve segment info at index {0} during programming phase.",
                                   u"BltSessionWriteData() failed at base address: {0}",
                                   FlashProgress::kProgramStart};

// Runs `phase` over the `count` segments of the loaded firmware; false, with the failure logged, when a
// segment cannot be resolved or a call fails.
bool RunPhase(const FlashPhase& phase, std::uint32_t count, const Core::ProgressCallback& onProgress) {
  for (std::uint32_t idx = 0; idx < count; ++idx) {
    std::uint32_t address = 0;
    std::uint32_t len = 0;
    const std::uint8_t* data = BltFirmwareGetSegment(idx, &address, &len);
    // A zero length is refused along with a missing segment: it would send no block and report no
    // progress, and Percent divides by the length.
    if (data == nullptr || len == 0) {
      AppLogger::Error(Format(phase.noSegment, idx), nullptr, kFlashFirmware, kSourceFile);
      return false;
    }
    std::uint32_t cur = address;
    const std::uint8_t* src = data;
    std::uint32_t remaining = len;
    while (remaining > 0) {
      // The last block takes what is left: erasing 0x9000 bytes goes out as 0x8000 and then
      // 0x1000.
      const std::uint32_t block = std::min(remaining, phase.blockSize);
      if (phase.call(cur, block, src) != BLT_RESULT_OK) {
        // Logs the start of the failed block, not of the segment: for the second erase block of a
        // segment at 0x08000000 the text ends in 134250496.
        AppLogger::Error(Format(phase.callFailure, cur), nullptr, kFlashFirmware, kSourceFile);
        return false;
      }
      cur += block;
      src += block;
      remaining -= block;
      // Reported only after the block succeeded. With two segments, 256 of 1024 bytes programmed
      // in the second gives (0.5 + 0.125) * 50 + 50 = 81.25, reported as 81.
      Report(onProgress, FlashProgress::Percent(phase.progressStart, idx, count, len, len - remaining));
    }
  }
  return true;
}

}  // namespace

NativeFlasher::~NativeFlasher() {
  // Only the holder clears the claim; destroying an object that was refused or never connected
  // must not release another object's session.
  if (s_sessionHolder == this) {
    s_sessionHolder = nullptr;
  }
}

bool NativeFlasher::InitializeBootloader(Core::HostText comPort, Core::MessageCallback onMessage,
                                         Core::MessageCallback onError) {
  static_cast<void>(onError);  // part of the host interface; this handler reports through its log
  // Stored before the checks below, so even a refused call replaces the previous callback.
  m_onMessage = std::move(onMessage);

  if (m_hDevice != 0) {
    AppLogger::Warning(u"Session initialization aborted: A session is already active.", kInitializeBootloader,
                       kSourceFile);
    return false;
  }

  if (s_sessionHolder != nullptr && s_sessionHolder != this) {
    // Going on would take the other object's session over: its flash would reach this object's ECU.
    AppLogger::Error(u"Session initialization aborted: another NativeFlasher holds the OpenBLT session.",
                     nullptr, kInitializeBootloader, kSourceFile);
    return false;
  }

  AppLogger::Info(WithSuffix(u"Initializing OpenBLT XCP session for port: ", comPort), kInitializeBootloader,
                  kSourceFile);

  xcpSettings.timeoutT1 = kTimeoutT1;
  xcpSettings.timeoutT3 = kTimeoutT3;
  xcpSettings.timeoutT4 = kTimeoutT4;
  xcpSettings.timeoutT5 = kTimeoutT5;
  xcpSettings.timeoutT6 = kTimeoutT6;
  xcpSettings.timeoutT7 = kTimeoutT7;
  xcpSettings.seedKeyFile = nullptr;
  xcpSettings.connectMode = kConnectMode;

  // Throws for an absent or unconvertible name. Nothing has been opened or claimed at this point,
  // so the object stays unconnected and can be initialized again.
  const std::string narrow = ToAnsiString(comPort);
  if (narrow.size() > kPortNameCapacity - 1) {
    // Cut to the buffer, the name could open another device than the one asked for.
    AppLogger::Error(u"Session initialization aborted: the port name does not fit in 255 bytes.", nullptr,
                     kInitializeBootloader, kSourceFile);
    return false;
  }

  // Clearing the whole buffer removes the tail of a longer earlier name and supplies the NUL,
  // since memcpy copies the characters only.
  std::memset(s_portName, 0, sizeof s_portName);
  std::memcpy(s_portName, narrow.data(), narrow.size());
  transportSettings.portName = s_portName;
  transportSettings.baudrate = kBaudRate;

  BltSessionInit(BLT_SESSION_XCP_V10, &xcpSettings, BLT_TRANSPORT_XCP_V10_RS232, &transportSettings);

  if (BltSessionStart() != BLT_RESULT_OK) {
    AppLogger::Error(u"BltSessionStart() failed. Could not establish XCP connection with the ECU bootloader.",
                     nullptr, kInitializeBootloader, kSourceFile);
    // Undoes BltSessionInit here because m_hDevice is still 0, and CloseBootloader would therefore
    // skip the library calls.
    BltSessionTerminate();
    return false;
  }

  AppLogger::Info(u"OpenBLT session started and connected successfully.", kInitializeBootloader, kSourceFile);
  // Marker and claim are set together, and only once connected; CloseBootloader resets them
  // together.
  m_hDevice = 1;
  s_sessionHolder = this;
  return true;
}

bool NativeFlasher::FlashFirmware(Core::HostText firmwareFilePath, Core::ProgressCallback onProgress,
                                  Core::MessageCallback onMessage) {
  if (m_hDevice == 0) {
    AppLogger::Error(u"Flash aborted. OpenBLT session is not initialized.", nullptr, kFlashFirmware,
                     kSourceFile);
    return false;
  }

  AppLogger::Info(WithSuffix(u"Loading firmware payload from disk: ", firmwareFilePath), kFlashFirmware,
                  kSourceFile);
  // Converted before the firmware module is touched, so an exception here leaves the library's
  // firmware state as it was and the session open.
  const std::string path = ToAnsiString(firmwareFilePath);

  // The loaded segments stay in the library after this method returns, until CloseBootloader; a
  // caller can compare them with the ECU's memory in between.
  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
  if (BltFirmwareLoadFromFile(path.c_str(), 0) != BLT_RESULT_OK) {
    AppLogger::Error(u"BltFirmwareLoadFromFile() failed. File may be missing or corrupt.", nullptr,
                     kFlashFirmware, kSourceFile);
    return false;
  }

  const std::uint32_t count = BltFirmwareGetSegmentCount();
  if (count == 0) {
    AppLogger::Error(u"Firmware file is empty or contains zero valid segments.", nullptr, kFlashFirmware,
                     kSourceFile);
    return false;
  }
  AppLogger::Info(Format(u"Firmware loaded successfully. Segments detected: {0}", count), kFlashFirmware,
                  kSourceFile);

  AppLogger::Info(u"Initiating flash memory erase phase...", kFlashFirmware, kSourceFile);
  // Gives the host a 0 before the first erase block, whose own report comes only when that block
  // is done.
  Report(onProgress, FlashProgress::kEraseStart);
  // Every segment is erased before any is programmed. Flash erases in whole sectors, so
  // alternating per segment could wipe data just written to a sector that two segments share.
  if (!RunPhase(kErasePhase, count, onProgress)) {
    return false;
  }
  AppLogger::Info(u"Erase phase complete. Memory cleared.", kFlashFirmware, kSourceFile);

  AppLogger::Info(u"Initiating flash memory programming phase...", kFlashFirmware, kSourceFile);
  // Nothing is rolled back on failure: the old contents are already erased and the new image may
  // be partly written.
  if (!RunPhase(kProgramPhase, count, onProgress)) {
    return false;
  }
  AppLogger::Info(u"Programming phase complete. Firmware successfully written.", kFlashFirmware, kSourceFile);
  if (onMessage) {
    onMessage(u"Programming complete.");
  }
  // With a single segment the last block has already reported 100, so a host must accept the same
  // percentage twice.
  Report(onProgress, FlashProgress::kDone);
  return true;
}

bool NativeFlasher::CloseBootloader() {
  // Without a session there is nothing to end and the result is still true, so callers may close
  // on every path and more than once.
  if (m_hDevice != 0) {
    AppLogger::Info(u"Stopping active OpenBLT session...", kCloseBootloader, kSourceFile);
    // The session is stopped while the library is still initialized; its resources and the
    // firmware data follow.
    BltSessionStop();
    BltSessionTerminate();
    BltFirmwareTerminate();
    m_hDevice = 0;
    if (s_sessionHolder == this) {
      s_sessionHolder = nullptr;
    }
    AppLogger::Debug(u"Session stopped and native resources released.", kCloseBootloader, kSourceFile);
  }
  return true;
}

}  // namespace Native
