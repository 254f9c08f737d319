/* The export macro of the C interface's shared library: NF_C_API marks the functions that libnativeflasher_c
 * (nativeflasher_c.dll) exports; everything else in it is hidden. */
#ifndef NATIVEFLASHER_C_EXPORT_H
#define NATIVEFLASHER_C_EXPORT_H

#if defined(NF_C_STATIC)
#define NF_C_API
#elif defined(_WIN32)
/* nativeflasher_c.dll exports them (NF_C_BUILDING while it is built); a host calls them through the import
 * library, or finds them with GetProcAddress. */
#if defined(NF_C_BUILDING)
#define NF_C_API __declspec(dllexport)
#else
#define NF_C_API
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define NF_C_API __attribute__((visibility("default")))
#else
#define NF_C_API
#endif

#endif /* NATIVEFLASHER_C_EXPORT_H */
