/* pembrix: converts text between DOS (code page 437, CR LF), AMIGA
 * (ISO 8859-1, LF), MACINTOSH (Mac OS Roman, CR) and UTF-8 with LF.
 *
 * Every call is thread-safe. Nothing is allocated and nothing read or
 * written but the buffers given; the only state is in a pembrix_stream that
 * the caller owns. See pembrix(3). */
#ifndef PEMBRIX_PEMBRIX_H
#define PEMBRIX_PEMBRIX_H

#include <stddef.h>

/* On Windows a program that links the static library defines
 * PEMBRIX_STATIC_LIB (CMake's pembrix::pembrix_static does); without it the
 * calls are imported from the DLL. */
#if defined(_WIN32) && defined(PEMBRIX_BUILDING_DLL)
#define PEMBRIX_API __declspec(dllexport)
#elif defined(_WIN32) && !defined(PEMBRIX_STATIC_LIB)
#define PEMBRIX_API __declspec(dllimport)
#elif defined(__GNUC__) || defined(__clang__)
#define PEMBRIX_API __attribute__((visibility("default")))
#else
#define PEMBRIX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header; pembrix_version() and friends give that of
 * the library in use. The build takes the project's version from here. */
#define PEMBRIX_VERSION_MAJOR 1
#define PEMBRIX_VERSION_MINOR 2
#define PEMBRIX_VERSION_STRING "1.02"
/* A single number for #if tests: major * 100 + minor (102 for 1.02). */
#define PEMBRIX_VERSION_NUMBER                                                 \
    (PEMBRIX_VERSION_MAJOR * 100 + PEMBRIX_VERSION_MINOR)

/* The six modes, numbered as the command line lists them, then the six to
 * and from UTF-8 (since 1.02). */
enum pembrix_mode {
    PEMBRIX_DOS2AMI = 0,
    PEMBRIX_AMI2DOS = 1,
    PEMBRIX_DOS2MAC = 2,
    PEMBRIX_MAC2DOS = 3,
    PEMBRIX_AMI2MAC = 4,
    PEMBRIX_MAC2AMI = 5,
    PEMBRIX_DOS2UTF = 6,
    PEMBRIX_AMI2UTF = 7,
    PEMBRIX_MAC2UTF = 8,
    PEMBRIX_UTF2DOS = 9,
    PEMBRIX_UTF2AMI = 10,
    PEMBRIX_UTF2MAC = 11
};
#define PEMBRIX_MODE_COUNT 12

/* A conversion in progress. Its members are the library's: set it up with
 * pembrix_stream_init(). It may be copied, and needs no clean-up. */
typedef struct pembrix_stream {
    int mode_;
    unsigned int state_;
} pembrix_stream;

/* The mode whose name is name ("dos2ami" ... "utf2mac"), ASCII letters in
 * either case; -1 for anything else. */
PEMBRIX_API int pembrix_mode_by_name(const char *name);

/* The lower-case name of a mode; NULL for an unknown mode. */
PEMBRIX_API const char *pembrix_mode_name(int mode);

/* The most bytes that n bytes of input can become in one call of a mode:
 * 2 * n in ami2dos, mac2dos and ami2utf, 3 * n in dos2utf and mac2utf,
 * 2 * n + 1 in utf2dos, utf2ami and utf2mac (the 1 for what a piece before
 * left open), n in the others; 0 for an unknown mode. Where that would not
 * fit in a size_t, SIZE_MAX. pembrix_max_output(mode, 0) is the most that
 * pembrix_stream_finish() writes. */
PEMBRIX_API size_t pembrix_max_output(int mode, size_t n);

/* Sets up stream for a mode. Returns 0, or -1 with errno EINVAL for an
 * unknown mode or a null stream. */
PEMBRIX_API int pembrix_stream_init(pembrix_stream *stream, int mode);

/* Converts the n bytes at in, the next piece of the stream, into out and
 * returns the bytes written: at most pembrix_max_output(mode, n). The
 * result never depends on where pieces end. In the six modes nothing is
 * held back: no final call is needed, a CR at the end of the stream
 * included. The modes from UTF-8 hold back a sequence that a piece cuts,
 * and utf2ami a CR that ends a piece, until the next piece, or
 * pembrix_stream_finish(), says what they are. In the modes that grow
 * (those whose pembrix_max_output(mode, 1) exceeds 1) out lies apart from
 * in; in the others out may also equal in. Returns (size_t)-1 with errno
 * EINVAL for a stream not set up, a null buffer with n > 0, or in == out
 * with n > 0 in a mode that grows. */
PEMBRIX_API size_t pembrix_stream_convert(pembrix_stream *stream,
                                          const void *in, size_t n, void *out);

/* Converts as much of the n bytes at in as fits in the room bytes at out,
 * the next piece of the stream; sets *used to the bytes of in taken and
 * returns the bytes written (never more than room). It stops only where
 * the input ends or the next byte's output does not fit. An inserted CR LF,
 * or a character's UTF-8 or look-alike, is never split: with room >= 2 (3
 * in the modes to and from UTF-8) at least one input byte is taken whenever
 * n > 0. The bytes not taken are to be passed again at the next call. Same
 * overlap rules as pembrix_stream_convert. (size_t)-1 with errno EINVAL for
 * a bad stream, a null used, a null in with n > 0, a null out with
 * room > 0, or in == out with n > 0 in a mode that grows. */
PEMBRIX_API size_t pembrix_stream_convert_partial(pembrix_stream *stream,
                                                  const void *in, size_t n,
                                                  size_t *used, void *out,
                                                  size_t room);

/* Converts a whole buffer, as the whole of a fresh stream (finished), on
 * the same terms as pembrix_stream_convert(). */
PEMBRIX_API size_t pembrix_convert(int mode, const void *in, size_t n,
                                   void *out);

/* What a stream in a mode from UTF-8 met so far, counted by the calls that
 * are given it; zero it before the first. Offsets count the bytes of the
 * stream from its first, 0. The modes into UTF-8 meet nothing. */
typedef struct pembrix_counts {
    unsigned long long bytes; /* bytes of input converted so far */
    /* Characters the target set lacks, written as a look-alike or ?, and
     * where the first of them starts. */
    unsigned long long replaced;
    unsigned long long first_replaced;
    /* Ill-formed sequences of UTF-8 (each maximal subpart, as Unicode
     * counts them: a stray continuation byte, a cut sequence...), each
     * written as one ?, and where the first starts. */
    unsigned long long ill_formed;
    unsigned long long first_ill_formed;
} pembrix_counts;

/* As pembrix_stream_convert() and pembrix_stream_convert_partial(), and
 * adds what they met to *counts, unless counts is NULL. Since 1.02. */
PEMBRIX_API size_t pembrix_stream_convert_counted(pembrix_stream *stream,
                                                  const void *in, size_t n,
                                                  void *out,
                                                  pembrix_counts *counts);
PEMBRIX_API size_t pembrix_stream_convert_partial_counted(
    pembrix_stream *stream, const void *in, size_t n, size_t *used, void *out,
    size_t room, pembrix_counts *counts);

/* Ends the stream: writes into out what it holds back (in the modes from
 * UTF-8 a ? for a sequence cut short by the end, in utf2ami a CR; at most
 * pembrix_max_output(mode, 0) bytes, nothing in the six modes), adds to
 * *counts unless it is NULL, and returns the bytes written. The stream is
 * then set up again for a new one. (size_t)-1 with errno EINVAL for a
 * stream not set up, or a null out. Since 1.02. */
PEMBRIX_API size_t pembrix_stream_finish(pembrix_stream *stream, void *out,
                                         pembrix_counts *counts);

/* The 256 bytes that the bytes 0 to 255 become in a mode; NULL for an
 * unknown mode and for the modes to and from UTF-8, which no byte table
 * describes. Line ends beyond the table are the stream's: in dos2ami the
 * table keeps CR and LF, and the stream turns CR LF, and a CR alone, into
 * LF. */
PEMBRIX_API const unsigned char *pembrix_table(int mode);

/* The name of the kernel the conversions use: "scalar", "sse", "avx2",
 * "avx512", "neon", "simd128". */
PEMBRIX_API const char *pembrix_kernel(void);

/* The i-th kernel this CPU can run, slowest first ("scalar" is 0); NULL
 * past the last. */
PEMBRIX_API const char *pembrix_kernel_at(int i);

/* Makes every later conversion, in every thread, use the kernel of that
 * name; NULL goes back to the fastest. 0, or -1 with errno EINVAL for a
 * name not built, ENOTSUP for one this CPU cannot run. For tests and
 * measurements: the command-line program never calls it. */
PEMBRIX_API int pembrix_use_kernel(const char *name);

/* The library's version: 1, 2 and "1.02" for version 1.02. */
PEMBRIX_API int pembrix_version_major(void);
PEMBRIX_API int pembrix_version_minor(void);
PEMBRIX_API const char *pembrix_version(void);

/* Which convention a sample of bytes most likely follows: see
 * pembrix_guess(). */
enum pembrix_guess_kind {
    PEMBRIX_GUESS_UNKNOWN = 0,
    PEMBRIX_GUESS_DOS,
    PEMBRIX_GUESS_AMIGA,
    PEMBRIX_GUESS_MACINTOSH,
    PEMBRIX_GUESS_UTF8,
    PEMBRIX_GUESS_ASCII,
    PEMBRIX_GUESS_BINARY
};

/* The three sets, in the order of the arrays below; then the other 8-bit
 * sets whose text the guess reads (since 1.02). */
enum pembrix_guess_set {
    PEMBRIX_SET_DOS = 0,       /* CP437 */
    PEMBRIX_SET_AMIGA = 1,     /* ISO 8859-1 */
    PEMBRIX_SET_MACINTOSH = 2, /* Mac OS Roman */
    PEMBRIX_SET_WINDOWS_1252 = 3,
    PEMBRIX_SET_ISO_8859_2 = 4,
    PEMBRIX_SET_KOI8_R = 5,
    PEMBRIX_SET_CP866 = 6,
    PEMBRIX_SET_CP1251 = 7,
    PEMBRIX_SET_ISO_8859_7 = 8
};
#define PEMBRIX_SET_COUNT 9

/* What the bytes seen so far show, as if the sample ended after the last
 * piece. Zero it, or call pembrix_evidence_init(), before the first piece.
 * Members ending in _ are the library's: the state carried from one piece
 * to the next. */
typedef struct pembrix_evidence {
    unsigned long long bytes;
    unsigned long long crlf;    /* CR LF pairs */
    unsigned long long lone_cr; /* CRs without an LF after them */
    unsigned long long lone_lf; /* LFs without a CR before them */
    unsigned long long nul;
    /* Other controls: 0x01-0x1F but TAB, LF, FF, CR, SUB and ESC; and DEL. */
    unsigned long long control;
    unsigned long long high; /* bytes above 0x7F */
    /* Up to the first NUL, after which the sample is binary whatever comes
     * (since 1.02): whole UTF-8 sequences of 2 to 4, and the places where
     * UTF-8 breaks. */
    unsigned long long utf8;
    unsigned long long utf8_invalid;
    /* Bytes above 0x7F by what they are in each set (PEMBRIX_SET_...): a
     * Latin letter; a common sign (quotes, dashes, currency, degree...);
     * and the points each set scores, small letters of the languages that
     * use the set counting most. box: CP437's box drawing and blocks.
     * Since 1.02 these four are of the first 4096 bytes above 0x7F of the
     * sample, and before its first NUL. */
    unsigned long long letters[3];
    unsigned long long signs[3];
    unsigned long long points[3];
    unsigned long long box;
    int line_ends;  /* the kind the line ends point to, or UNKNOWN */
    int high_bytes; /* the kind the bytes above 0x7F point to, or UNKNOWN */
    int disagree;   /* 1: both point to a platform, not the same one */
    unsigned int carry_;
    /* Since 1.02: the bytes above 0x7F read as text in each set. */
    unsigned long long runs;   /* repeating the two bytes before them */
    unsigned long long scored; /* read as text: the first 4096 not in runs */
    /* For each set (PEMBRIX_SET_...), how unnatural its reading is, in
     * quarter bits, in the language that fits it best. */
    unsigned long long cost[PEMBRIX_SET_COUNT];
    int set; /* the set whose reading is most natural; -1 while scored is 0 */
    char language[4]; /* the language of that reading, such as "de" */
    /* 1: set is none of the three; Windows-1252 is named, and guessed
     * AMIGA, but ami2dos would double the line ends of its CR LF text. */
    int other_set;
    unsigned int carry2_;
    unsigned int scores_[160];
} pembrix_evidence;

/* Empties the evidence, for a new sample. Does nothing for NULL. */
PEMBRIX_API void pembrix_evidence_init(pembrix_evidence *evidence);

/* Adds the n bytes at p, the next piece of the sample, to the evidence; a
 * CR LF or a UTF-8 sequence split between pieces counts as one. Does
 * nothing for a null evidence, or a null p with n > 0. */
PEMBRIX_API void pembrix_guess_add(pembrix_evidence *evidence, const void *p,
                                   size_t n);

/* The kind (PEMBRIX_GUESS_...) that the evidence points to. */
PEMBRIX_API int pembrix_guess_verdict(const pembrix_evidence *evidence);

/* The kind of the n bytes at p, taken as a whole sample; fills evidence
 * with what showed it, unless evidence is NULL. */
PEMBRIX_API int pembrix_guess(const void *p, size_t n,
                              pembrix_evidence *evidence);

/* "DOS", "AMIGA", "MACINTOSH", "UTF-8", "ASCII", "BINARY" or "UNKNOWN";
 * NULL for anything else. */
PEMBRIX_API const char *pembrix_guess_name(int kind);

/* The set's name as iconv knows it: "CP437", "ISO-8859-1", "MACINTOSH",
 * "WINDOWS-1252", "ISO-8859-2", "KOI8-R", "CP866", "CP1251", "ISO-8859-7";
 * NULL for anything else. Since 1.02. */
PEMBRIX_API const char *pembrix_guess_set_name(int set);

#ifdef __cplusplus
}
#endif

#endif
