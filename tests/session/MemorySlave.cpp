/*
 * Answers command packets out of a configured block of memory, with state kept from one packet to
 * the next. The first byte of a packet selects the handler: 0xF6 stores an address, 0xF5 and 0xF3
 * read or sum the memory from there and move the address on, and anything else goes to the general
 * model and clears the address. An address therefore has to be set before the first read or
 * checksum and again after any other command. The checksum functions stand apart from that state,
 * so tests can also call them directly.
 */
#include "MemorySlave.h"

#include <algorithm>

namespace SessionTest {
namespace {

// Bit by bit, as the CRCs are defined: `reflected` shifts right with the reflected polynomial.
std::uint32_t BitwiseCrc(const std::vector<std::uint8_t>& bytes, unsigned bits, std::uint32_t polynomial,
                         std::uint32_t init, bool reflected, std::uint32_t xorOut) {
  const std::uint32_t top = 1u << (bits - 1);
  // Shifting a 32-bit value by 32 is undefined, so the full width needs its own case; for 16 bits
  // the formula gives 0xFFFF.
  const std::uint32_t mask = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1u;
  // Mirrors the polynomial within its width for the right-shifting form: 0x8005 in 16 bits becomes
  // 0xA001.
  std::uint32_t reflectedPolynomial = 0;
  for (unsigned bit = 0; bit < bits; ++bit) {
    if ((polynomial >> bit) & 1u) {
      reflectedPolynomial |= 1u << (bits - 1 - bit);
    }
  }
  std::uint32_t crc = init;
  for (const std::uint8_t byte : bytes) {
    if (reflected) {
      crc ^= byte;
      for (int bit = 0; bit < 8; ++bit) {
        crc = (crc & 1u) ? (crc >> 1) ^ reflectedPolynomial : crc >> 1;
      }
    } else {
      // The unreflected form feeds each byte in at the top of the register, and the mask then cuts
      // off what shifts out above a 16-bit width.
      crc ^= static_cast<std::uint32_t>(byte) << (bits - 8);
      for (int bit = 0; bit < 8; ++bit) {
        crc = (crc & top) ? ((crc << 1) ^ polynomial) & mask : (crc << 1) & mask;
      }
    }
  }
  // Empty input skips the loop and yields `init ^ xorOut`, which is 0 for type 0x09 and 0xFFFF for
  // type 0x08.
  return (crc ^ xorOut) & mask;
}

// The length must be a multiple of `size`, or the last word would read past the end; BuildChecksum
// refuses other lengths beforehand.
std::uint32_t SumOfWords(const std::vector<std::uint8_t>& bytes, std::size_t size, bool bigEndian,
                         std::uint32_t mask) {
  std::uint64_t sum = 0;
  for (std::size_t at = 0; at < bytes.size(); at += size) {
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < size; ++i) {
      // The first byte taken ends up highest: 01 02 gives 0x0102 in big-endian order and 0x0201 in
      // little-endian.
      word = (word << 8) | bytes[at + (bigEndian ? i : size - 1 - i)];
    }
    sum += word;
  }
  return static_cast<std::uint32_t>(sum) & mask;
}

std::size_t WordSize(std::uint8_t type) {
  return type == 0x04 || type == 0x05 ? 2 : type == 0x06 ? 4 : 1;
}

struct SlaveState {
  MemorySlaveConfig config;
  SlaveModel model;
  std::optional<std::uint32_t> mta;
  unsigned checksumsAnswered = 0;
  std::size_t uploadsGarbled = 0;

  // Compares by subtraction so that no sum of address and count can wrap. The order matters, as
  // each difference is taken only after its check. With 16 bytes of memory and a count of 4,
  // offset 12 is accepted and 13 is not.
  bool Holds(std::uint32_t address, std::uint32_t count) const {
    return address >= config.base && count <= config.memory.size() &&
           address - config.base <= config.memory.size() - count;
  }

  Reply Upload(const Packet& packet) {
    const std::uint8_t count = packet.at(1);
    if (config.uploadUnknown) {
      return Error(0x20);
    }
    if (config.pgmActive) {
      return Error(0x12);
    }
    // The answer spends one byte on its leading 0xFF, so a `maxCto` of 8 allows 7 data bytes. The
    // sum is wider than 8 bits, so a count of 255 gives 256 and not 0.
    if (count + 1u > config.maxCto || !mta || !Holds(*mta, count)) {
      return Error(0x22);
    }
    const std::size_t from = *mta - config.base;
    Packet answer;
    answer.reserve(1u + count);
    answer.push_back(0xFF);
    for (std::size_t i = 0; i < count; ++i) {
      answer.push_back(config.memory[from + i]);
    }
    // Only the answer is altered, not the memory, so a repeated read returns the true byte. For a
    // read from 0x08004000, a listed 0x08004003 changes answer[4]. This must come before the
    // address moves on, since it compares with the start of the read.
    if (uploadsGarbled < config.garbledUploadsAt.size()) {
      const std::uint32_t garbled = config.garbledUploadsAt[uploadsGarbled];
      if (garbled >= *mta && garbled < *mta + count) {
        answer[1 + garbled - *mta] ^= 0x01;
        ++uploadsGarbled;
      }
    }
    *mta += count;
    return Answer(answer);
  }

  Reply BuildChecksum(const Packet& packet) {
    if (!config.checksumType) {
      return Error(0x20);
    }
    if (config.pgmActive) {
      return Error(0x12);
    }
    const std::uint32_t size = Get32(packet, 4, config.bigEndian);
    // The size limit is tested before the address, so an oversized block gets this answer even
    // when no address is set. A refusal leaves the address where it was, and a smaller block can
    // be tried from the same place.
    if (config.maxBlockSize && size > *config.maxBlockSize) {
      if (!config.announceMaxBlockSize) {
        return Error(0x22);
      }
      Packet answer{0xFE, 0x22, 0x00, 0x00};
      Put32(answer, *config.maxBlockSize, config.bigEndian);
      return Answer(answer);
    }
    if (!mta || !Holds(*mta, size) || size % WordSize(*config.checksumType) != 0) {
      return Error(0x22);
    }
    const std::size_t from = *mta - config.base;
    const std::vector<std::uint8_t> bytes(config.memory.begin() + static_cast<std::ptrdiff_t>(from),
                                          config.memory.begin() + static_cast<std::ptrdiff_t>(from + size));
    // A type that SlaveChecksum cannot compute is still answered, with a fixed value.
    std::uint32_t checksum =
        SlaveChecksum(*config.checksumType, bytes, config.bigEndian).value_or(0x12345678);
    // The counter holds the answers already given: with `garbledChecksums` at 2, the first two are
    // off by one and the third is right. Refused requests do not count.
    if (config.sumsOtherwise || checksumsAnswered < config.garbledChecksums) {
      ++checksum;
    }
    ++checksumsAnswered;
    *mta += size;
    Packet answer{0xFF, *config.checksumType, 0x00, 0x00};
    Put32(answer, checksum, config.bigEndian);
    return Answer(answer);
  }

  Reply Respond(const Packet& packet) {
    switch (packet.at(0)) {
      case 0xF6:
        mta = Get32(packet, 4, config.bigEndian);
        return Positive();
      case 0xF5:
        return Upload(packet);
      case 0xF3:
        return BuildChecksum(packet);
      default:
        // Forgetting the address makes a read that follows without a new one fail with 0x22.
        mta.reset();
        return model.Respond(packet);
    }
  }
};

}  // namespace

// The sums differ in word size and in the mask that sets their width; the CRCs work byte by byte
// and ignore `bigEndian`.
std::optional<std::uint32_t> SlaveChecksum(std::uint8_t type, const std::vector<std::uint8_t>& bytes,
                                           bool bigEndian) {
  switch (type) {
    case 0x01:
      return SumOfWords(bytes, 1, bigEndian, 0xFF);
    case 0x02:
      return SumOfWords(bytes, 1, bigEndian, 0xFFFF);
    case 0x03:
      return SumOfWords(bytes, 1, bigEndian, 0xFFFFFFFF);
    case 0x04:
      return SumOfWords(bytes, 2, bigEndian, 0xFFFF);
    case 0x05:
      return SumOfWords(bytes, 2, bigEndian, 0xFFFFFFFF);
    case 0x06:
      return SumOfWords(bytes, 4, bigEndian, 0xFFFFFFFF);
    case 0x07:
      return BitwiseCrc(bytes, 16, 0x8005, 0x0000, true, 0x0000);
    case 0x08:
      return BitwiseCrc(bytes, 16, 0x1021, 0xFFFF, false, 0x0000);
    case 0x09:
      return BitwiseCrc(bytes, 32, 0x04C11DB7, 0xFFFFFFFF, true, 0xFFFFFFFF);
    default:
      return std::nullopt;
  }
}

Responder MemorySlave(MemorySlaveConfig config) {
  // The lambda holds the state through a shared pointer, so copies of the responder share one
  // address and one set of fault counters.
  auto state = std::make_shared<SlaveState>();
  state->model.bigEndian = config.bigEndian;
  state->model.maxCto = config.maxCto;
  state->model.maxCtoPgm = config.maxCto;
  // Moved last, after the model has taken its byte order and packet limits from `config`.
  state->config = std::move(config);
  return [state](const Packet& packet, std::size_t) { return state->Respond(packet); };
}

Packet BuildChecksumPacket(std::uint32_t blockSize, bool bigEndian) {
  Packet packet{0xF3, 0x00, 0x00, 0x00};
  Put32(packet, blockSize, bigEndian);
  return packet;
}

Packet UploadPacket(std::uint8_t count) {
  return Packet{0xF5, count};
}

}  // namespace SessionTest
