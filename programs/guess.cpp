// pembrix-guess: says which convention each file follows, and why.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include <sys/stat.h>

#include <pembrix/pembrix.h>

#include "platform.h"
#include "shown.h"
#include "suggest.h"

using pembrix::message_name;
using pembrix::put_shown;

namespace {

// Files are read whole, in blocks this large.
constexpr std::size_t read_size = 1 << 20;

// "what 'name': reason", reason being the system's text for err, if any.
void report(const char *what, const char *name, int err)
{
    std::fprintf(stderr, "pembrix-guess: error: %s", what);
    if (name) {
        std::fputs(" '", stderr);
        put_shown(name, stderr, message_name);
        std::fputc('\'', stderr);
    }
    if (err) {
        const char *text = std::strerror(err);
        std::fprintf(stderr, ": %s", text ? text : "Unknown error");
    }
    std::fputc('\n', stderr);
    std::fflush(stderr);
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
        pembrix::platform::binary_mode(0);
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
    std::fputs("pembrix-guess: error: '", stderr);
    put_shown(name, stderr, message_name);
    if (s.already)
        std::fprintf(stderr, "' is %s already\n", s.already);
    else if (kind == PEMBRIX_GUESS_BINARY)
        std::fputs("' is binary, not text\n", stderr);
    else
        std::fputs("' follows no convention that can be told\n", stderr);
    std::fflush(stderr);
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
                const int err = errno;
                if (standard)
                    report("Can't read standard input", nullptr, err);
                else
                    report("Can't read input file", name, err);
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

const char usage[] =
    "Usage: pembrix-guess [file]...\n"
    "Says whether each file (standard input where none is given, or for -)\n"
    "follows DOS, AMIGA or MACINTOSH conventions, or is UTF-8, ASCII, BINARY\n"
    "or UNKNOWN, and why, in one line per file.\n"
    "\n"
    "  --to utf|dos|ami|mac  print only the mode of pembrix that turns each\n"
    "             file into UTF-8, DOS, AMIGA or MACINTOSH text\n"
    "  --help     show this and end\n"
    "  --version  show the version and end\n"
    "  --         end the options: every argument after it is a file\n";

// Where standard output could not be written: the reason, and status 1.
int output_failed(int err)
{
    report("Can't write standard output", nullptr, err);
    return 1;
}

// The status once standard output has gone out and been closed, where some
// file systems report a failed write. (Its descriptor is closed directly:
// stdio keeps nothing for it after the flush.)
int finish(int status)
{
    if (std::fflush(stdout) != 0)
        return output_failed(errno);
    if (!pembrix::platform::close_file(1))
        return output_failed(errno);
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    // Each message goes out whole, in one write.
    static char messages[pembrix::message_buffer];
    std::setvbuf(stderr, messages, _IOFBF, sizeof messages);
    // The files named, after the options.
    int first = 1;
    const char *to = nullptr; // --to: the convention whose mode to print
    for (; first < argc && argv[first][0] == '-' && argv[first][1]; ++first) {
        const std::string_view option = argv[first];
        if (option == "--") {
            ++first;
            break;
        }
        if (option == "--to") {
            to = first + 1 < argc ? argv[++first] : "";
            if (!pembrix::shown_convention(to)) {
                std::fputs("pembrix-guess: error: --to takes utf, dos, ami "
                           "or mac\nTry 'pembrix-guess --help'.\n",
                           stderr);
                std::fflush(stderr);
                return 1;
            }
            continue;
        }
        if (option == "--help" || option == "--version") {
            std::fputs(option == "--help"
                           ? usage
                           : "pembrix-guess " PEMBRIX_VERSION_STRING "\n",
                       stdout);
            return finish(0);
        }
        std::fputs("pembrix-guess: error: Unknown option '", stderr);
        put_shown(argv[first], stderr, message_name);
        std::fputs("'\nTry 'pembrix-guess --help'.\n", stderr);
        std::fflush(stderr);
        return 1;
    }
    const std::unique_ptr<unsigned char[]> buffer(
        new (std::nothrow) unsigned char[read_size]);
    if (!buffer) {
        std::fprintf(stderr,
                     "pembrix-guess: error: Can't alloc %u bytes of memory\n",
                     static_cast<unsigned>(read_size));
        return 1;
    }
    static const char *const standard_input[] = {"-", nullptr};
    const char *const *names = first < argc ? argv + first : standard_input;
    int status = 0;
    bool read_standard_input = false;
    for (; *names; ++names) {
        // Standard input is one sample: a second "-" would report what is
        // left of it, nothing, as if it were a file of its own.
        if (std::strcmp(*names, "-") == 0) {
            if (read_standard_input) {
                report("Standard input named twice", nullptr, 0);
                status = 1;
                continue;
            }
            read_standard_input = true;
        }
        if (!guess(*names, buffer.get(), to))
            status = 1;
        // Each line goes out before the next file is read; a failed write
        // ends the run with its own reason.
        if (std::fflush(stdout) != 0)
            return output_failed(errno);
    }
    return finish(status);
}
