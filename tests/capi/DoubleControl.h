/* The flash library's test double (tests/double), scripted and read from C tests. */
#ifndef NF_TEST_DOUBLE_CONTROL_H
#define NF_TEST_DOUBLE_CONTROL_H

#include <stddef.h>
#include <stdint.h>

#include "openblt_ext.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DoubleScript {
  uint32_t startResult;   /* BltSessionStart's answer */
  uint32_t loadResult;    /* BltFirmwareLoadFromFile's answer */
  uint32_t segmentLength; /* segmentCount segments of this length, 0x10000 apart from 0x08004000 */
  uint32_t segmentCount;
  int refuseWriteCall; /* the 0-based BltSessionWriteData call answered with an error; -1: none */
  /* The members below are zero in a script that leaves them out, and zero is their plain value. */
  int refuseVerifyCall; /* the 1-based BltSessionVerifyData call answered with an error; 0: none */
  t_blt_verify_report verifyReport;  /* what BltSessionGetVerifyReport hands out after every verify */
  uint32_t stopResult;               /* BltSessionGetStopResult's answer */
  const char* sessionLastError;      /* the session's last error at first and after a failure; NULL: "" */
  t_blt_error_info sessionErrorInfo; /* ... its category, system code and detail */
  const char* firmwareLastError;     /* the firmware module's after a refused load; NULL: "" */
  t_blt_error_info firmwareErrorInfo;
  int startFailures;     /* the first this many BltSessionStart calls fail (with the session's error) */
  int verifyConfirmsAll; /* 1: every verify confirms the bytes it was given (see OpenBltDouble.h) */
  /* When its outcome is not BLT_VERIFY_EQUAL: the first verify fails with this report (and the session's
   * last error), the later ones follow the rules above. */
  t_blt_verify_report firstVerifyReport;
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
/* The address and length of the `index`-th (0-based) BltSessionVerifyData call; 0 when there was none such.
 */
int DoubleVerifyCall(size_t index, uint32_t* address, uint32_t* length);
/* 1 when the bytes handed to that call are the scripted segment's bytes at its address. */
int DoubleVerifyDataMatches(size_t index);
/* The verify mode the double was last set to (BLT_VERIFY_MODE_*). */
uint32_t DoubleVerifyMode(void);

#ifdef __cplusplus
}
#endif

#endif /* NF_TEST_DOUBLE_CONTROL_H */
