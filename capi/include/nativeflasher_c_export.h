/* The export macro of the C interface's shared library: NF_C_API marks the functions that libnativeflasher_c
 * exports; everything else in it is hidden. */
#ifndef NATIVEFLASHER_C_EXPORT_H
#define NATIVEFLASHER_C_EXPORT_H

#if defined(NF_C_STATIC)
#define NF_C_API
#elif defined(__GNUC__) || defined(__clang__)
#define NF_C_API __attribute__((visibility("default")))
#else
#define NF_C_API
#endif

#endif /* NATIVEFLASHER_C_EXPORT_H */
