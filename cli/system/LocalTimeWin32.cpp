// LocalTime.h on Windows: localtime_s; the C runtime's tm has no offset, so it is the local fields read back
// as UTC (_mkgmtime) less the moment itself.
#include <time.h>

#include "LocalTime.h"

namespace Cli {

LocalTime ToLocalTime(std::time_t seconds) {
  LocalTime local;
  if (localtime_s(&local.fields, &seconds) != 0) {
    gmtime_s(&local.fields, &seconds);
    return local;
  }
  std::tm fields = local.fields;
  local.utcOffsetSeconds = static_cast<long>(_mkgmtime(&fields) - seconds);
  return local;
}

}  // namespace Cli
