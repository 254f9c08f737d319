// LocalTime.h on POSIX: localtime_r, and the offset that it puts in tm_gmtoff.
#include "LocalTime.h"

namespace Cli {

LocalTime ToLocalTime(std::time_t seconds) {
  LocalTime local;
  localtime_r(&seconds, &local.fields);
  local.utcOffsetSeconds = local.fields.tm_gmtoff;
  return local;
}

}  // namespace Cli
