// A text converter with the name and meaning of the Windows one, for UTF-16 input, on platforms that lack it.
//
// The "ANSI code page of the calling thread" is the codeset of the calling thread's locale (uselocale, else
// the global one). A UTF-8 codeset and the plain C/POSIX locale (whose codeset is ASCII) produce UTF-8, since
// paths and device names on these systems are bytes, conventionally UTF-8; any other codeset goes through
// iconv without transliteration. What the codeset cannot represent, and a lone surrogate, becomes '?' (one
// per character, never a look-alike). No state is kept between calls.
#pragma once

#include <cstdint>

namespace Platform {

inline constexpr unsigned int CP_THREAD_ACP = 3;
inline constexpr std::uint32_t WC_NO_BEST_FIT_CHARS = 0x400;

// Converts wideLength UTF-16 code units at wideText; a NUL code unit is converted like any other (an explicit
// length, so no NUL is added). codePage must be CP_THREAD_ACP and flags 0 or WC_NO_BEST_FIT_CHARS (best-fit
// mapping never happens here either way).
//
// With multiByteSize 0: returns the number of bytes the converted text needs, and multiByteText is not used.
// Otherwise writes at most multiByteSize bytes to multiByteText and returns the number written.
//
// Returns 0 when the result does not fit (the buffer's contents are then unspecified, nothing is written
// beyond it), when the result would exceed INT_MAX bytes, when the codeset cannot be opened, for an empty
// text, and for invalid arguments: a null wideText with a non-zero length, a negative wideLength (the length
// is always explicit here: -1 is not taken to mean NUL-terminated), a negative multiByteSize, a null
// multiByteText with a non-zero size, another code page or flag, or a non-null defaultChar or usedDefaultChar
// (no override, no report).
int WideCharToMultiByte(unsigned int codePage, std::uint32_t flags, const char16_t* wideText, int wideLength,
                        char* multiByteText, int multiByteSize, const char* defaultChar,
                        int* usedDefaultChar);

}  // namespace Platform
