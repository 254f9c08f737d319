/* Helpers for the C tests of the C interface (CTestSupport.h). */
#define _POSIX_C_SOURCE 200809L

#include "CTestSupport.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* Gives tests plain C tools that report through return values and print nothing. Log entries go
   into fixed arrays while their UTF-16 texts are checked against the UTF-8 ones, and are searched
   later by message. A child process is started with its standard output on a pipe; its first line
   becomes the port text, and a successful start needs one later wait, which reaps the child and
   closes the pipe. S-record files are expanded into lists of addresses and bytes, then looked up
   by binary search. */
extern char** environ;

/* The input has to be well-formed UTF-8 ending in a zero byte, since continuation bytes are taken
   as they come. No terminator is added to `out`. */
size_t Utf16FromUtf8(const char* utf8, uint16_t* out, size_t capacity) {
  const unsigned char* p = (const unsigned char*)utf8;
  size_t n = 0;
  while (*p != 0 && n < capacity) {
    uint32_t cp = *p++;
    /* The lead byte gives the length of the sequence, tested from the longest down: E2 82 AC gives
       0x2000 + 0x80 + 0x2C = U+20AC. */
    if (cp >= 0xF0) {
      cp = ((cp & 0x07u) << 18) | ((p[0] & 0x3Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
      p += 3;
    } else if (cp >= 0xE0) {
      cp = ((cp & 0x0Fu) << 12) | ((p[0] & 0x3Fu) << 6) | (p[1] & 0x3Fu);
      p += 2;
    } else if (cp >= 0xC0) {
      cp = ((cp & 0x1Fu) << 6) | (p[0] & 0x3Fu);
      p += 1;
    }
    if (cp >= 0x10000 && n + 1 < capacity) {
      /* U+1F600 leaves 0xF600 here, split into its upper and lower ten bits: D83D DE00. */
      cp -= 0x10000;
      out[n++] = (uint16_t)(0xD800 + (cp >> 10));
      out[n++] = (uint16_t)(0xDC00 + (cp & 0x3FF));
    } else if (cp < 0x10000) {
      out[n++] = (uint16_t)cp;
    }
  }
  return n;
}

int Utf16Equals(const uint16_t* text, size_t length, const char* utf8) {
  uint16_t expected[1024];
  const size_t expectedLength = Utf16FromUtf8(utf8, expected, 1024);
  /* With length 0 memcmp is skipped, so `text` may then be null. */
  return length == expectedLength && (length == 0 || memcmp(text, expected, length * sizeof *text) == 0);
}

static void CopyText(char* to, size_t size, const char* from) {
  snprintf(to, size, "%s", from);
}

void RecordLogEntry(void* context, const nf_log_entry* entry) {
  LogRecorder* recorder = context;
  /* A full recorder drops further entries, so the earliest 512 stay. */
  if (recorder->count == kLogCapacity) {
    return;
  }
  LogRecord* record = &recorder->records[recorder->count++];
  record->level = entry->level;
  CopyText(record->message, sizeof record->message, entry->messageUtf8);
  CopyText(record->operation, sizeof record->operation, entry->operationUtf8);
  CopyText(record->sourceFile, sizeof record->sourceFile, entry->sourceFileUtf8);
  /* Compares the entry's whole texts, not the copies above, which may have been cut to fit. */
  record->utf16Matches = Utf16Equals(entry->message, entry->messageLength, entry->messageUtf8) &&
                         Utf16Equals(entry->operation, entry->operationLength, entry->operationUtf8) &&
                         Utf16Equals(entry->sourceFile, entry->sourceFileLength, entry->sourceFileUtf8);
}

int FindLog(const LogRecorder* recorder, const char* prefix) {
  for (size_t i = 0; i < recorder->count; ++i) {
    if (strncmp(recorder->records[i].message, prefix, strlen(prefix)) == 0) {
      return (int)i;
    }
  }
  return -1;
}

static long MillisecondsSince(const struct timespec* start) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  /* The nanosecond part may be negative and then corrects the seconds: from 1.9 s to 3.1 s gives
     2000 - 800 = 1200. */
  return (now.tv_sec - start->tv_sec) * 1000L + (now.tv_nsec - start->tv_nsec) / 1000000L;
}

int EcuSimStart(EcuSim* sim, const char* program, const char* const* arguments) {
  char* argv[32];
  size_t argc = 0;
  argv[argc++] = (char*)program;
  /* argv[0] is the program, so argument i lands in argv[i + 1]; stopping at 31 keeps the last slot
     for the NULL that ends the list. */
  for (; arguments != NULL && arguments[argc - 1] != NULL && argc < 31; ++argc) {
    argv[argc] = (char*)arguments[argc - 1];
  }
  argv[argc] = NULL;

  int pipeFds[2];
  if (pipe(pipeFds) != 0) {
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  const int spawned = posix_spawn(&sim->pid, program, &actions, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  /* The parent must give up its own write end, or the pipe would never report its end when the
     child exits. */
  close(pipeFds[1]);
  sim->output = pipeFds[0];
  if (spawned != 0) {
    close(sim->output);
    return -1;
  }

  /* The first line is the pty's path; at most 10 s for it. */
  size_t used = 0;
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (used + 1 < sizeof sim->port) {
    struct pollfd wait = {sim->output, POLLIN, 0};
    const long left = 10000 - MillisecondsSince(&start);
    if (left <= 0 || poll(&wait, 1, (int)left) <= 0) {
      break;
    }
    const ssize_t got = read(sim->output, sim->port + used, 1);
    if (got <= 0) {
      break;
    }
    if (sim->port[used] == '\n') {
      sim->port[used] = '\0';
      return 0;
    }
    ++used;
  }
  sim->port[used] = '\0';
  /* A timeout of 0 is already used up, so the child is killed at once and reaped, and its pipe
     closed. */
  EcuSimWait(sim, 0);
  return -1;
}

int EcuSimWait(EcuSim* sim, int timeoutMs) {
  /* The child's end closes its standard output: wait for the end of the pipe, then reap it. */
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  int ended = 0;
  while (!ended) {
    struct pollfd wait = {sim->output, POLLIN, 0};
    const long left = timeoutMs - MillisecondsSince(&start);
    if (left <= 0 || poll(&wait, 1, (int)left) <= 0) {
      break;
    }
    char discard[256];
    /* Reading also drains the output, so a talkative child can't block on a full pipe; zero bytes
       mean that the write end is closed. */
    ended = read(sim->output, discard, sizeof discard) <= 0;
  }
  if (!ended) {
    kill(sim->pid, SIGKILL);
  }
  int status = 0;
  waitpid(sim->pid, &status, 0);
  close(sim->output);
  /* A child that died from a signal has no exit code and gives -1, as one that ran out of time
     does. */
  return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* A sorted list of (address, byte) from an S-record file, kept simple: the test files are small. */
typedef struct Image {
  size_t count;
  size_t capacity;
  uint32_t* addresses;
  uint8_t* bytes;
} Image;

static int HexByte(const char* text, unsigned* value) {
  return sscanf(text, "%2x", value) == 1 ? 0 : -1;
}

/* Appends to `image`, which must start zeroed; the caller frees its arrays even after a failure.
   The checksum byte is counted but not compared. */
static int ReadImage(const char* path, Image* image, char* why, size_t whySize) {
  FILE* file = fopen(path, "r");
  if (file == NULL) {
    snprintf(why, whySize, "%s: %s", path, strerror(errno));
    return -1;
  }
  char line[600];
  int lineNumber = 0;
  while (fgets(line, sizeof line, file) != NULL) {
    ++lineNumber;
    if (line[0] != 'S' || line[1] < '1' || line[1] > '3') {
      continue;
    }
    const int addressBytes = line[1] - '0' + 1;
    unsigned count = 0;
    /* The count covers address, data and checksum, so a smaller one would wrap the unsigned
       subtraction below. An S1 record with count 0x13 holds 19 - 2 - 1 = 16 data bytes. */
    if (HexByte(line + 2, &count) != 0 || count < (unsigned)addressBytes + 1) {
      snprintf(why, whySize, "%s: line %d: bad count", path, lineNumber);
      fclose(file);
      return -1;
    }
    uint32_t address = 0;
    for (int i = 0; i < addressBytes; ++i) {
      unsigned byte = 0;
      HexByte(line + 4 + 2 * i, &byte);
      address = (address << 8) | byte;
    }
    const unsigned dataBytes = count - (unsigned)addressBytes - 1;
    for (unsigned i = 0; i < dataBytes; ++i) {
      unsigned byte = 0;
      if (HexByte(line + 4 + 2 * addressBytes + 2 * i, &byte) != 0) {
        snprintf(why, whySize, "%s: line %d: bad data", path, lineNumber);
        fclose(file);
        return -1;
      }
      if (image->count == image->capacity) {
        image->capacity = image->capacity == 0 ? 4096 : image->capacity * 2;
        image->addresses = realloc(image->addresses, image->capacity * sizeof *image->addresses);
        image->bytes = realloc(image->bytes, image->capacity);
      }
      image->addresses[image->count] = address + i;
      image->bytes[image->count] = (uint8_t)byte;
      ++image->count;
    }
  }
  fclose(file);
  return 0;
}

/* The memory file lists its addresses in ascending order: a binary search finds a byte. */
static int Lookup(const Image* image, uint32_t address, uint8_t* byte) {
  /* Narrows to the first address not below the wanted one: for 0x12 in {0x10, 0x11, 0x13}, low
     goes from 0 to 2 and stops at 0x13, so the byte is absent. */
  size_t low = 0;
  size_t high = image->count;
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (image->addresses[middle] < address) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low < image->count && image->addresses[low] == address) {
    *byte = image->bytes[low];
    return 0;
  }
  return -1;
}

/* Bytes found only in `memory` are ignored. The firmware's records may come in any order, but
   those of `memory` must ascend for Lookup. */
int SRecordsContained(const char* firmware, const char* memory, char* why, size_t whySize) {
  Image expected = {0, 0, NULL, NULL};
  Image actual = {0, 0, NULL, NULL};
  int equal = 0;
  if (ReadImage(firmware, &expected, why, whySize) == 0 && ReadImage(memory, &actual, why, whySize) == 0) {
    /* An empty firmware list would otherwise pass without a single comparison. */
    equal = expected.count > 0;
    if (!equal) {
      snprintf(why, whySize, "%s holds no data", firmware);
    }
    for (size_t i = 0; equal && i < expected.count; ++i) {
      uint8_t byte = 0;
      if (Lookup(&actual, expected.addresses[i], &byte) != 0) {
        snprintf(why, whySize, "0x%08X is not in %s", (unsigned)expected.addresses[i], memory);
        equal = 0;
      } else if (byte != expected.bytes[i]) {
        snprintf(why, whySize, "0x%08X: expected 0x%02X, memory holds 0x%02X",
                 (unsigned)expected.addresses[i], expected.bytes[i], byte);
        equal = 0;
      }
    }
  }
  free(expected.addresses);
  free(expected.bytes);
  free(actual.addresses);
  free(actual.bytes);
  return equal;
}

int SRecordByte(const char* path, uint32_t address, uint8_t* byte) {
  Image image = {0, 0, NULL, NULL};
  char why[256];
  const int found = ReadImage(path, &image, why, sizeof why) == 0 && Lookup(&image, address, byte) == 0;
  free(image.addresses);
  free(image.bytes);
  return found ? 0 : -1;
}

int MakeTempDir(char* path, size_t size) {
  const char* base = getenv("TMPDIR");
  /* An empty TMPDIR counts as unset. mkdtemp replaces the six X in place, so a buffer too small to
     hold them makes it fail. */
  snprintf(path, size, "%s/nf-capi-XXXXXX", base != NULL && base[0] != '\0' ? base : "/tmp");
  return mkdtemp(path) != NULL ? 0 : -1;
}

int CopyFile(const char* from, const char* to) {
  FILE* in = fopen(from, "rb");
  FILE* out = in != NULL ? fopen(to, "wb") : NULL;
  int result = in != NULL && out != NULL ? 0 : -1;
  char buffer[8192];
  size_t got = 0;
  while (result == 0 && (got = fread(buffer, 1, sizeof buffer, in)) > 0) {
    if (fwrite(buffer, 1, got, out) != got) {
      result = -1;
    }
  }
  if (in != NULL) {
    fclose(in);
  }
  /* Buffered data may reach the file only at fclose, so a failure there fails the copy. */
  if (out != NULL && fclose(out) != 0) {
    result = -1;
  }
  return result;
}
