/* An example key library of the ASAM seed-and-key interface (seedkey.h) for the simulated ECU's example
 * algorithm: the key is as long as the seed, and for a seed s of n bytes its byte i is
 *   key[i] = ((s[i] XOR 0x5A) + s[(i + 1) mod n] + i) mod 256.
 * A real key library keeps its algorithm secret; its interface is the same. */
#include "seedkey.h"

#include <stddef.h>

uint32_t XCP_GetAvailablePrivileges(uint8_t* availablePrivilege) {
  if (availablePrivilege == NULL) {
    return XCP_KEY_PRIVILEGE_NOT_AVAILABLE;
  }
  *availablePrivilege = XCP_RESOURCE_PGM;
  return XCP_KEY_OK;
}

uint32_t XCP_ComputeKeyFromSeed(uint8_t requestedPrivilege, uint8_t seedLength, uint8_t const* seed,
                                uint8_t* keyLength, uint8_t* key) {
  if (requestedPrivilege != XCP_RESOURCE_PGM) {
    return XCP_KEY_PRIVILEGE_NOT_AVAILABLE;
  }
  if (seedLength == 0 || seed == NULL) {
    return XCP_KEY_INVALID_SEED_LENGTH;
  }
  if (keyLength == NULL || key == NULL || *keyLength < seedLength) {
    return XCP_KEY_BUFFER_TOO_SMALL;
  }
  for (unsigned i = 0; i < seedLength; ++i) {
    const unsigned next = seed[(i + 1u) % seedLength];
    key[i] = (uint8_t)(((seed[i] ^ 0x5Au) + next + i) & 0xFFu);
  }
  *keyLength = seedLength;
  return XCP_KEY_OK;
}
