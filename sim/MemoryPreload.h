// Puts an S-record file into the flash memory model before a session, as a bootloader finds what was flashed
// before it: its own area included, whatever the sectors held. Read by the simulator's own small reader: the
// simulator checks the library's loader and so never uses it.
#pragma once

#include <string>

#include "FlashMemory.h"

namespace Sim {

// Writes the data of every S1, S2 and S3 record of `path` into `memory` (later records over earlier ones);
// the other records are checked and passed over. Throws std::invalid_argument naming the file, and the line
// where one is to blame, when it cannot be read, a record is malformed (not a record, bad hex digits, a byte
// count or checksum that does not fit) or its data does not lie wholly inside flash.
void PreloadSRecordFile(const std::string& path, FlashMemory& memory);

}  // namespace Sim
