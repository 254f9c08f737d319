/* Key libraries that fail in one way each, for the session's key-source tests: built once per variant, with
 * one of these defined:
 *   KEY_NO_COMPUTE        exports XCP_GetAvailablePrivileges only
 *   KEY_NO_PGM            offers CAL/PAG (0x01) only
 *   KEY_PRIVILEGES_FAIL   XCP_GetAvailablePrivileges returns 1
 *   KEY_REFUSES_SEED      XCP_ComputeKeyFromSeed returns 2 (invalid seed length)
 *   KEY_EMPTY_KEY         XCP_ComputeKeyFromSeed returns 0 with a key of no bytes
 * Every other answer is a right one, so that each variant differs in its one fault alone. */
#include <stdint.h>

#if defined(_WIN32)
#define TEST_KEY_API __declspec(dllexport)
#else
#define TEST_KEY_API __attribute__((visibility("default")))
#endif

TEST_KEY_API uint32_t XCP_GetAvailablePrivileges(uint8_t* availablePrivilege) {
#if defined(KEY_PRIVILEGES_FAIL)
  (void)availablePrivilege;
  return 1;
#elif defined(KEY_NO_PGM)
  *availablePrivilege = 0x01;
  return 0;
#else
  *availablePrivilege = 0x10;
  return 0;
#endif
}

#if !defined(KEY_NO_COMPUTE)
TEST_KEY_API uint32_t XCP_ComputeKeyFromSeed(uint8_t requestedPrivilege, uint8_t seedLength,
                                             uint8_t const* seed, uint8_t* keyLength, uint8_t* key) {
  (void)requestedPrivilege;
#if defined(KEY_REFUSES_SEED)
  (void)seedLength;
  (void)seed;
  (void)keyLength;
  (void)key;
  return 2;
#elif defined(KEY_EMPTY_KEY)
  (void)seedLength;
  (void)seed;
  (void)key;
  *keyLength = 0;
  return 0;
#else
  /* The other variants are refused when they are loaded: no key is ever asked of them. */
  (void)seedLength;
  (void)seed;
  (void)keyLength;
  (void)key;
  return 1;
#endif
}
#endif
