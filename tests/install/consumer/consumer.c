/* Converts standard input to standard output by the mode named in argv[1],
 * a piece at a time, as a program built against the library would. */
#include <pembrix/pembrix.h>

#include <stdio.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char **argv)
{
    static unsigned char in[4093], out[2 * sizeof in];
    pembrix_stream stream;
    size_t n;

#ifdef _WIN32
    /* Raw bytes, as elsewhere: no CR LF translation, and 0x1A is data. */
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (argc != 2 ||
        pembrix_stream_init(&stream, pembrix_mode_by_name(argv[1])) != 0) {
        fprintf(stderr, "usage: consumer MODE (pembrix %s)\n",
                pembrix_version());
        return 2;
    }
    while ((n = fread(in, 1, sizeof in, stdin)) > 0) {
        size_t m = pembrix_stream_convert(&stream, in, n, out);
        if (m == (size_t)-1 || fwrite(out, 1, m, stdout) != m)
            return 1;
    }
    return ferror(stdin) || fflush(stdout) != 0;
}
