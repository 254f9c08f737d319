// A text converter with the name and meaning of the Windows one, for UTF-16 input, on platforms that lack it.
//
// The "ANSI code page of the calling thread" is the codeset of the calling thread's locale (uselocale, else the
// global one). A UTF-8 codeset and the plain C/POSIX locale produce UTF-8; any other codeset goes through iconv
// without transliteration. What the codeset cannot represent, and a lone surrogate, becomes '?'.
#pragma once

#include <cstdint>

namespace Platform {

inline constexpr unsigned int CP_THREAD_ACP = 3;
inline constexpr std::uint32_t WC_NO_BEST_FIT_CHARS = 0x400;

// With multiByteSize 0: returns the number of bytes the converted text needs (no NUL is added for an explicit
// wideLength). Otherwise writes at most multiByteSize bytes and returns the number written, or 0 when the result
// does not fit, the arguments are invalid or the codeset cannot be opened. defaultChar and usedDefaultChar must
// be null (no override, no report), as the component always passes them.
int WideCharToMultiByte(unsigned int codePage, std::uint32_t flags, const char16_t* wideText, int wideLength,
                        char* multiByteText, int multiByteSize, const char* defaultChar, int* usedDefaultChar);

}  // namespace Platform
