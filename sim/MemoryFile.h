// Writes the flash memory model as a Motorola S-record file.
#pragma once

#include <string>

#include "FlashMemory.h"

namespace Sim {

// An S0 header, S3 records of 32 bytes covering every flash region (erased bytes included) and an S7 end
// record. Throws std::runtime_error naming the file when it cannot be written.
void WriteSRecordFile(const std::string& path, const FlashMemory& memory);

}  // namespace Sim
