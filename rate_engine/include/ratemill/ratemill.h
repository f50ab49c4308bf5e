/* The converter's public C interface (placeholder: the version only). */
#ifndef RATEMILL_RATEMILL_H
#define RATEMILL_RATEMILL_H

#if defined(__GNUC__)
#define RATEMILL_API __attribute__((visibility("default")))
#else
#define RATEMILL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version, "major.minor.patch". */
RATEMILL_API const char* ratemill_version(void);

#ifdef __cplusplus
}
#endif

#endif
