// pembrix-guess: says which convention each file follows, and why.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <sys/stat.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <pembrix/pembrix.h>

#include "suggest.h"

namespace {

// Files are read whole, in blocks this large.
constexpr std::size_t read_size = 1 << 20;

// A name as the output and the messages show it: control bytes as \xHH, so
// that none of them can drive the terminal or break a line.
void put_shown(const char *name, std::FILE *to)
{
    for (const char *p = name; *p; ++p) {
        const auto b = static_cast<unsigned char>(*p);
        if (b < 0x20 || b == 0x7F)
            std::fprintf(to, "\\x%02x", b);
        else
            std::fputc(b, to);
    }
}

void report(const char *what, const char *name, int err)
{
    const char *text = err ? std::strerror(err) : nullptr;
    std::fprintf(stderr, "pembrix: error: %s", what);
    if (name) {
        std::fputs(" '", stderr);
        put_shown(name, stderr);
        std::fputc('\'', stderr);
    }
    std::fprintf(stderr, ": %s\n", text ? text : "Unknown error");
}

struct closer {
    void operator()(std::FILE *f) const
    {
        if (f != stdin)
            std::fclose(f);
    }
};
using input = std::unique_ptr<std::FILE, closer>;

// The named file ("-" for standard input), or null with errno set.
input open_input(const char *name)
{
    if (std::strcmp(name, "-") == 0) {
#ifdef _WIN32
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        return input(stdin);
    }
    input f(std::fopen(name, "rb"));
    // Some systems open a directory, others refuse it with EACCES: either
    // way, name the real cause.
    const int err = errno;
    struct stat st;
    if (f ? ::fstat(fileno(f.get()), &st) == 0 && S_ISDIR(st.st_mode)
          : err == EACCES && ::stat(name, &st) == 0 && S_ISDIR(st.st_mode)) {
        f.reset();
        errno = EISDIR;
    } else {
        errno = err;
    }
    return f;
}

void put_three(const char *key, const unsigned long long (&n)[3])
{
    std::printf(" %s=%llu,%llu,%llu", key, n[0], n[1], n[2]);
}

void print(const char *name, int kind, const pembrix_evidence &e)
{
    put_shown(name, stdout);
    std::printf(": %s (size=%llu crlf=%llu cr=%llu lf=%llu nul=%llu "
                "control=%llu high=%llu utf8=%llu invalid-utf8=%llu",
                pembrix_guess_name(kind), e.bytes, e.crlf, e.lone_cr, e.lone_lf,
                e.nul, e.control, e.high, e.utf8, e.utf8_invalid);
    put_three("letters", e.letters);
    put_three("signs", e.signs);
    put_three("points", e.points);
    std::printf(" box=%llu runs=%llu scored=%llu", e.box, e.runs, e.scored);
    if (e.scored > 0) {
        std::fputs(" cost", stdout);
        for (int s = 0; s < PEMBRIX_SET_COUNT; ++s)
            std::printf("%c%llu", s ? ',' : '=', e.cost[s]);
        std::printf(" set=%s language=%s", pembrix_guess_set_name(e.set),
                    e.language);
    }
    if (e.other_set)
        std::fputs(e.set == PEMBRIX_SET_WINDOWS_1252
                       ? " ami2dos-would-double-crlf"
                       : " another-8-bit-set",
                   stdout);
    std::printf(
        " line-ends=%s high-bytes=%s%s)\n", pembrix_guess_name(e.line_ends),
        pembrix_guess_name(e.high_bytes), e.disagree ? " disagree" : "");
}

// With --to: the mode alone, or why there is none (false).
bool print_mode(const char *name, int kind, const pembrix_evidence &e,
                const char *to)
{
    const pembrix::suggestion s = pembrix::suggest(kind, e.line_ends, to);
    if (!s.mode.empty()) {
        std::printf("%s\n", s.mode.c_str());
        return true;
    }
    std::fputs("pembrix: error: '", stderr);
    put_shown(name, stderr);
    if (s.already)
        std::fprintf(stderr, "' is %s already\n", s.already);
    else if (kind == PEMBRIX_GUESS_BINARY)
        std::fputs("' is binary, not text\n", stderr);
    else
        std::fputs("' follows no convention that can be told\n", stderr);
    return false;
}

// Guesses one file and prints its line, or with `to` the mode that turns it
// into that convention; false if it could not be read, or has no such mode.
bool guess(const char *name, unsigned char *buffer, const char *to)
{
    const bool standard = std::strcmp(name, "-") == 0;
    input in = open_input(name);
    if (!in) {
        report("Can't open input file", name, errno);
        return false;
    }
    // Straight from the file into the buffer, in whole blocks.
    std::setvbuf(in.get(), nullptr, _IONBF, 0);
    pembrix_evidence e;
    pembrix_evidence_init(&e);
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, read_size, in.get());
        pembrix_guess_add(&e, buffer, n);
        // A NUL decides BINARY whatever follows: /dev/zero ends.
        if (e.nul > 0)
            break;
        if (n < read_size) {
            if (std::ferror(in.get())) {
                if (standard)
                    report("Can't read standard input", nullptr, errno);
                else
                    report("Can't read input file", name, errno);
                return false;
            }
            if (std::feof(in.get()))
                break;
        }
    }
    if (to)
        return print_mode(name, pembrix_guess_verdict(&e), e, to);
    print(name, pembrix_guess_verdict(&e), e);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const std::unique_ptr<unsigned char[]> buffer(
        new (std::nothrow) unsigned char[read_size]);
    if (!buffer) {
        std::fprintf(stderr, "pembrix: error: Can't alloc %u bytes of memory\n",
                     static_cast<unsigned>(read_size));
        return 1;
    }
    static const char *const standard_input[] = {"-", nullptr};
    // --to utf|dos|ami|mac: print the mode to run.
    const char *to = nullptr;
    if (argc > 1 && std::strcmp(argv[1], "--to") == 0) {
        to = argc > 2 ? argv[2] : "";
        if (!pembrix::shown_convention(to)) {
            std::fputs("pembrix: error: --to takes utf, dos, ami or mac\n",
                       stderr);
            return 1;
        }
        argv += 2, argc -= 2;
    }
    const char *const *names = argc > 1 ? argv + 1 : standard_input;
    int status = 0;
    bool read_standard_input = false;
    for (; *names; ++names) {
        // Standard input is one sample: a second "-" would report what is
        // left of it, nothing, as if it were a file of its own.
        if (std::strcmp(*names, "-") == 0) {
            if (read_standard_input) {
                std::fputs("pembrix: error: Standard input named twice\n",
                           stderr);
                status = 1;
                continue;
            }
            read_standard_input = true;
        }
        if (!guess(*names, buffer.get(), to))
            status = 1;
        std::fflush(stdout);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        report("Can't write standard output", nullptr, errno);
        return 1;
    }
    return status;
}
