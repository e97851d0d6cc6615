/* pembrix: converts text between DOS (code page 437, CR LF), AMIGA
 * (ISO 8859-1, LF) and MACINTOSH (Mac OS Roman, CR).
 *
 * Every call is thread-safe. Nothing is allocated and nothing read or
 * written but the buffers given; the only state is in a pembrix_stream that
 * the caller owns. See pembrix(3). */
#ifndef PEMBRIX_PEMBRIX_H
#define PEMBRIX_PEMBRIX_H

#include <stddef.h>

#if defined(_WIN32) && defined(PEMBRIX_BUILDING_DLL)
#define PEMBRIX_API __declspec(dllexport)
#elif defined(__GNUC__) || defined(__clang__)
#define PEMBRIX_API __attribute__((visibility("default")))
#else
#define PEMBRIX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header; pembrix_version() and friends give that of
 * the library in use. */
#define PEMBRIX_VERSION_MAJOR 1
#define PEMBRIX_VERSION_MINOR 1
#define PEMBRIX_VERSION_STRING "1.01"

/* The six modes, numbered as the command line lists them. */
enum pembrix_mode {
    PEMBRIX_DOS2AMI = 0,
    PEMBRIX_AMI2DOS = 1,
    PEMBRIX_DOS2MAC = 2,
    PEMBRIX_MAC2DOS = 3,
    PEMBRIX_AMI2MAC = 4,
    PEMBRIX_MAC2AMI = 5
};
#define PEMBRIX_MODE_COUNT 6

/* A conversion in progress. Its members are the library's: set it up with
 * pembrix_stream_init(). It may be copied, and needs no clean-up. */
typedef struct pembrix_stream {
    int mode_;
    unsigned int state_;
} pembrix_stream;

/* The mode whose name is name ("dos2ami" ...), ASCII letters in either
 * case; -1 for anything else. */
PEMBRIX_API int pembrix_mode_by_name(const char *name);

/* The lower-case name of a mode; NULL for an unknown mode. */
PEMBRIX_API const char *pembrix_mode_name(int mode);

/* The most bytes that n bytes of input can become in a mode: 2 * n in
 * ami2dos and mac2dos, n in the others; 0 for an unknown mode. Where 2 * n
 * would not fit in a size_t, SIZE_MAX. */
PEMBRIX_API size_t pembrix_max_output(int mode, size_t n);

/* Sets up stream for a mode. Returns 0, or -1 with errno EINVAL for an
 * unknown mode or a null stream. */
PEMBRIX_API int pembrix_stream_init(pembrix_stream *stream, int mode);

/* Converts the n bytes at in, the next piece of the stream, into out and
 * returns the bytes written: at most pembrix_max_output(mode, n). The
 * result never depends on where pieces end. In ami2dos and mac2dos out
 * lies apart from in; in the other modes out may also equal in. Returns
 * (size_t)-1 with errno EINVAL for a stream not set up or a null buffer
 * with n > 0. */
PEMBRIX_API size_t pembrix_stream_convert(pembrix_stream *stream,
                                          const void *in, size_t n, void *out);

/* Converts a whole buffer, as one piece of a fresh stream, on the same
 * terms as pembrix_stream_convert(). */
PEMBRIX_API size_t pembrix_convert(int mode, const void *in, size_t n,
                                   void *out);

/* The 256 bytes that the bytes 0 to 255 become in a mode; NULL for an
 * unknown mode. Line ends beyond the table are the stream's: in dos2ami
 * the table keeps CR and LF, and the stream turns CR LF, and a CR alone,
 * into LF. */
PEMBRIX_API const unsigned char *pembrix_table(int mode);

/* The library's version: 1, 1 and "1.01" for version 1.01. */
PEMBRIX_API int pembrix_version_major(void);
PEMBRIX_API int pembrix_version_minor(void);
PEMBRIX_API const char *pembrix_version(void);

#ifdef __cplusplus
}
#endif

#endif
