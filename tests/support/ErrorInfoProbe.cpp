// error_info_probe: one call of the flash library in a process of its own, for the failure-category tests
// that need what a test process must not take for itself: another user (started under setpriv), or a limit
// on its memory. Prints the module's structured last error and its text on one line:
// "<category> <systemCode> <detail> <text>".
//
//   error_info_probe port PATH
//     BltSessionStart on PATH (115200 bit/s, T6 20 ms).
//   error_info_probe file PATH [DATA_LIMIT_BYTES]
//     BltFirmwareLoadFromFile of PATH, with the process's data segment (RLIMIT_DATA, which holds every
//     allocation) limited to DATA_LIMIT_BYTES when given.
//
// Exits 0 once it has printed, 2 on bad usage or a limit that cannot be set.
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "openblt_ext.h"

namespace {

void Print(const t_blt_error_info& info, const char* text) {
  std::printf("%u %d %u %s\n", static_cast<unsigned>(info.category), static_cast<int>(info.systemCode),
              static_cast<unsigned>(info.detail), text);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: error_info_probe port PATH | file PATH [DATA_LIMIT_BYTES]\n");
    return 2;
  }
  const std::string mode = argv[1];
  t_blt_error_info info{};
  if (mode == "port" && argc == 3) {
    const t_blt_session_settings_xcp_v10 settings{250, 250, 250, 250, 20, 250, nullptr, 0};
    const t_blt_transport_settings_xcp_v10_rs232 transport{argv[2], 115200};
    BltSessionInit(BLT_SESSION_XCP_V10, &settings, BLT_TRANSPORT_XCP_V10_RS232, &transport);
    BltSessionStart();
    BltSessionGetLastErrorInfo(&info);
    Print(info, BltSessionGetLastError());
    BltSessionTerminate();
    return 0;
  }
  if (mode == "file" && (argc == 3 || argc == 4)) {
    if (argc == 4) {
      const rlim_t limit = std::strtoull(argv[3], nullptr, 10);
      const rlimit data{limit, limit};
      if (::setrlimit(RLIMIT_DATA, &data) != 0) {
        std::fprintf(stderr, "error_info_probe: cannot limit the data segment: %s\n", std::strerror(errno));
        return 2;
      }
    }
    BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
    BltFirmwareLoadFromFile(argv[2], 0);
    BltFirmwareGetLastErrorInfo(&info);
    Print(info, BltFirmwareGetLastError());
    BltFirmwareTerminate();
    return 0;
  }
  std::fprintf(stderr, "usage: error_info_probe port PATH | file PATH [DATA_LIMIT_BYTES]\n");
  return 2;
}
