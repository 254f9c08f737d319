// A scripted slave with memory, for the read and verify tests: the model's answers to the start sequence and
// the programming commands, UPLOAD from its memory at the MTA, and BUILD_CHECKSUM with a checksum type of the
// test's choice, computed by code of its own (bit by bit, not the library's tables), so that a bug in the
// library's checksums cannot pass for the slave's. Faults make it answer otherwise where the tests ask.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "PtyPeer.h"

namespace SessionTest {

struct MemorySlaveConfig {
  bool bigEndian = false;
  std::uint8_t maxCto = 255;
  std::uint32_t base = 0x08004000;  // its memory: `memory` from here on
  std::vector<std::uint8_t> memory;
  // BUILD_CHECKSUM's TYPE; nullopt: BUILD_CHECKSUM is answered ERR_CMD_UNKNOWN.
  std::optional<std::uint8_t> checksumType = 0x09;
  // Blocks larger than this are refused with ERR_OUT_OF_RANGE, with MAX_BLOCK_SIZE in the answer or (not
  // `announceMaxBlockSize`) without.
  std::optional<std::uint32_t> maxBlockSize;
  bool announceMaxBlockSize = true;
  bool uploadUnknown = false;     // UPLOAD is answered ERR_CMD_UNKNOWN
  bool pgmActive = false;         // UPLOAD and BUILD_CHECKSUM, where it has them, are answered ERR_PGM_ACTIVE
  bool sumsOtherwise = false;     // every checksum it answers is one more than the true one
  unsigned garbledChecksums = 0;  // the first so many checksum answers are one more than the true one
  // Bits flipped on the line, each once: an UPLOAD answer that covers the first address of this list not
  // used yet carries the byte there with bit 0 flipped (one address per answer, in the list's order).
  std::vector<std::uint32_t> garbledUploadsAt;
};

// The slave's own checksum of `bytes` for `type` (words in its byte order); nullopt for a type it does not
// know.
std::optional<std::uint32_t> SlaveChecksum(std::uint8_t type, const std::vector<std::uint8_t>& bytes,
                                           bool bigEndian);

// A responder for PtyPeer. Its state (the MTA, faults used up) lives in the responder.
Responder MemorySlave(MemorySlaveConfig config);

// Expected command packets, in the slave's byte order.
Packet BuildChecksumPacket(std::uint32_t blockSize, bool bigEndian = false);
Packet UploadPacket(std::uint8_t count);

}  // namespace SessionTest
