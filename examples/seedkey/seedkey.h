/* The seed-and-key interface of an XCP key library (ASAM MCD-1 XCP), as a flasher loads it: two functions
 * with C linkage and the platform's default calling convention. A library of an ECU maker computes the key to
 * its ECUs' seeds with its own secret algorithm; this example computes the one the simulated ECU checks
 * (`ecusim --protect example`, the README's "Seed and key").
 *
 * Return codes of both functions: */
#ifndef SEEDKEY_H
#define SEEDKEY_H

#include <stdint.h>

#define XCP_KEY_OK (0u)                      /* done */
#define XCP_KEY_PRIVILEGE_NOT_AVAILABLE (1u) /* no key for the requested resource */
#define XCP_KEY_INVALID_SEED_LENGTH (2u)     /* a seed this algorithm does not take */
#define XCP_KEY_BUFFER_TOO_SMALL (3u)        /* the key does not fit into the caller's buffer */

/* The resource bits of XCP (CONNECT's RESOURCE, GET_SEED's resource): programming is PGM. */
#define XCP_RESOURCE_PGM (0x10u)

#if defined(_WIN32)
#define SEEDKEY_API __declspec(dllexport)
#else
#define SEEDKEY_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The resources this library has keys for, as RESOURCE bits. */
SEEDKEY_API uint32_t XCP_GetAvailablePrivileges(uint8_t* availablePrivilege);

/* The key to `seed` (`seedLength` bytes) for `requestedPrivilege`. On entry `*keyLength` is the size of
 * `key`, on return the key's length. */
SEEDKEY_API uint32_t XCP_ComputeKeyFromSeed(uint8_t requestedPrivilege, uint8_t seedLength,
                                            uint8_t const* seed, uint8_t* keyLength, uint8_t* key);

#ifdef __cplusplus
}
#endif

#endif /* SEEDKEY_H */
