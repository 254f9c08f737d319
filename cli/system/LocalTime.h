// The local time of a moment and the zone's offset from UTC at that moment, for the log's timestamps
// ("2025-01-31T14:05:09.042+0100"). One file per system: LocalTimePosix.cpp (localtime_r, tm_gmtoff),
// LocalTimeWin32.cpp (localtime_s, _mkgmtime).
#pragma once

#include <ctime>

namespace Cli {

struct LocalTime {
  std::tm fields{};
  long utcOffsetSeconds = 0;  // east of UTC positive
};

LocalTime ToLocalTime(std::time_t seconds);

}  // namespace Cli
