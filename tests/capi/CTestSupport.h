/* Helpers for the C tests of the C interface: UTF-16 texts from UTF-8, a log sink that records what it
 * receives, the simulated ECU (ecusim) as a child process, and S-record files compared byte by byte. */
#ifndef NF_C_TEST_SUPPORT_H
#define NF_C_TEST_SUPPORT_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "nativeflasher_c.h"

/* UTF-8 to UTF-16 into `out` (at most `capacity` units); returns the number of units. */
size_t Utf16FromUtf8(const char* utf8, uint16_t* out, size_t capacity);
/* 1 when `length` units at `text` are the UTF-16 form of `utf8`. */
int Utf16Equals(const uint16_t* text, size_t length, const char* utf8);

#define kLogCapacity 512
#define kLogTextSize 512

typedef struct LogRecord {
  int level;
  char message[kLogTextSize];
  char operation[64];
  char sourceFile[64];
  int utf16Matches; /* the entry's UTF-16 texts said the same as its UTF-8 ones */
} LogRecord;

typedef struct LogRecorder {
  size_t count;
  LogRecord records[kLogCapacity];
} LogRecorder;

/* An nf_log_fn; its context is a LogRecorder. */
void RecordLogEntry(void* context, const nf_log_entry* entry);
/* The index of the first record whose message starts with `prefix`, or -1. */
int FindLog(const LogRecorder* recorder, const char* prefix);

/* ecusim as a child process, its pty's path read from its first line. */
typedef struct EcuSim {
  pid_t pid;
  int output;
  char port[256];
} EcuSim;

/* Starts `program` with `arguments` (NULL-terminated, after the program name). 0 on success. */
int EcuSimStart(EcuSim* sim, const char* program, const char* const* arguments);
/* Waits at most `timeoutMs` for the child to end; kills it after that. Its exit code, or -1. */
int EcuSimWait(EcuSim* sim, int timeoutMs);

/* Compares every data byte of the S-record file `firmware` with the same address in the S-record file
 * `memory`. 1 when all are equal; otherwise 0 and `why` says where they differ or what could not be read. */
int SRecordsContained(const char* firmware, const char* memory, char* why, size_t whySize);

/* The data byte at `address` in the S-record file `path` (its records in ascending address order). 0 when
 * found. */
int SRecordByte(const char* path, uint32_t address, uint8_t* byte);

/* A fresh directory under the temporary directory, its path written to `path`. 0 on success. */
int MakeTempDir(char* path, size_t size);
/* Copies a file; 0 on success. */
int CopyFile(const char* from, const char* to);

#endif /* NF_C_TEST_SUPPORT_H */
