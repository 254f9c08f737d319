/* The flash library's test double (tests/double), scripted and read from C tests. */
#ifndef NF_TEST_DOUBLE_CONTROL_H
#define NF_TEST_DOUBLE_CONTROL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DoubleScript {
  uint32_t startResult;   /* BltSessionStart's answer */
  uint32_t loadResult;    /* BltFirmwareLoadFromFile's answer */
  uint32_t segmentLength; /* segmentCount segments of this length, 0x10000 apart from 0x08004000 */
  uint32_t segmentCount;
  int refuseWriteCall; /* the 0-based BltSessionWriteData call answered with an error; -1: none */
} DoubleScript;

/* Forgets every call and installs `script`. */
void DoubleReset(const DoubleScript* script);
/* The number of calls of `function` so far ("BltSessionWriteData"). */
size_t DoubleCallCount(const char* function);
/* The names of every call so far, in order, joined by ','. Valid until the next Double* call. */
const char* DoubleCallNames(void);
/* The port name that the last BltSessionStart saw, or the file name of the last BltFirmwareLoadFromFile. */
const char* DoublePortName(void);
const char* DoubleFileName(void);

#ifdef __cplusplus
}
#endif

#endif /* NF_TEST_DOUBLE_CONTROL_H */
