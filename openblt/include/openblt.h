/* C interface of the flash library: an XCP 1.0 session over RS-232 and an S-record firmware loader.
 *
 * The library keeps one session and one firmware module per process; no function takes a handle.
 * Results are 32-bit unsigned: BLT_RESULT_OK (0) is success, anything else is failure. Calls in the
 * wrong state are safe: they fail or do nothing. */
#ifndef OPENBLT_H
#define OPENBLT_H

#include <stdint.h>

/* OPENBLT_API marks what the shared library exports (openblt_export.h, made by the build); a program that
 * links a static build of the library defines OPENBLT_STATIC. */
#include "openblt_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BLT_RESULT_OK (0u)
#define BLT_RESULT_ERROR_GENERIC (1u)

#define BLT_SESSION_XCP_V10 (0u)
#define BLT_TRANSPORT_XCP_V10_RS232 (0u)
#define BLT_FIRMWARE_PARSER_SRECORD (0u)

/* XCP 1.0 session settings. Timeouts are in milliseconds. */
typedef struct t_blt_session_settings_xcp_v10 {
  uint16_t timeoutT1;      /* command response */
  uint16_t timeoutT3;      /* start programming */
  uint16_t timeoutT4;      /* erase memory */
  uint16_t timeoutT5;      /* program memory and reset */
  uint16_t timeoutT6;      /* connect response */
  uint16_t timeoutT7;      /* busy wait */
  char const* seedKeyFile; /* seed/key library, or NULL for none */
  uint8_t connectMode;     /* mode byte of CONNECT */
} t_blt_session_settings_xcp_v10;

/* RS-232 transport settings of an XCP 1.0 session. */
typedef struct t_blt_transport_settings_xcp_v10_rs232 {
  char const* portName; /* device, e.g. "/dev/ttyUSB0" */
  uint32_t baudrate;    /* bit/s, a standard rate */
} t_blt_transport_settings_xcp_v10_rs232;

/* Session module. The settings records must stay valid until BltSessionTerminate. */
OPENBLT_API void BltSessionInit(uint32_t sessionType, void const* sessionSettings, uint32_t transportType,
                                void const* transportSettings);
OPENBLT_API void BltSessionTerminate(void);
OPENBLT_API uint32_t BltSessionStart(void);
OPENBLT_API void BltSessionStop(void);
OPENBLT_API uint32_t BltSessionClearMemory(uint32_t address, uint32_t len);
OPENBLT_API uint32_t BltSessionWriteData(uint32_t address, uint32_t len, uint8_t const* data);

/* Firmware module. Segment data stays valid until the next BltFirmwareInit or BltFirmwareTerminate. */
OPENBLT_API void BltFirmwareInit(uint32_t parserType);
OPENBLT_API void BltFirmwareTerminate(void);
OPENBLT_API uint32_t BltFirmwareLoadFromFile(char const* firmwareFile, uint32_t addressOffset);
OPENBLT_API uint32_t BltFirmwareGetSegmentCount(void);
OPENBLT_API uint8_t* BltFirmwareGetSegment(uint32_t idx, uint32_t* address, uint32_t* len);

#ifdef __cplusplus
}
#endif

#endif /* OPENBLT_H */
