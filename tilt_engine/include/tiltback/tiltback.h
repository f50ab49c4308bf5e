/* The de-emphasis filter's public C interface (placeholder: the version only). */
#ifndef TILTBACK_TILTBACK_H
#define TILTBACK_TILTBACK_H

#if defined(__GNUC__)
#define TILTBACK_API __attribute__((visibility("default")))
#else
#define TILTBACK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version, "major.minor.patch". */
TILTBACK_API const char* tiltback_version(void);

#ifdef __cplusplus
}
#endif

#endif
