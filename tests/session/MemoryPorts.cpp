// Ports.h for the in-memory lines of MemoryLine.h: a line is free while it is there and no library end is
// open on it.
#include "MemoryLine.h"
#include "Ports.h"

namespace TestSupport {

bool PortIsFree(const std::string& path) {
  const std::shared_ptr<SessionTest::MemoryLine> line = SessionTest::MemoryLine::Find(path);
  return line != nullptr && !line->LibraryEndOpen();
}

}  // namespace TestSupport
