// pembrix: converts text between DOS, AMIGA and MACINTOSH conventions.
#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include <pembrix/pembrix.h>

#include "file.h"
#include "pembrix.h"

using namespace pembrix;

#ifdef _WIN32
// Some builds of the runtime expand wildcards in the arguments; here a name
// is taken as given, as on other systems.
extern "C" {
int _dowildcard = 0;
}
#endif

namespace {

struct option {
    std::int16_t mode;
    const char *name;
    const char *description;
};

constexpr std::array<option, mode_count> convopt = {{
    {dos2ami, mode_names[dos2ami], "Convert DOS file to AMIGA file"},
    {ami2dos, mode_names[ami2dos], "Convert AMIGA file to DOS file"},
    {dos2mac, mode_names[dos2mac], "Convert DOS file to MACINTOSH file"},
    {mac2dos, mode_names[mac2dos], "Convert MACINTOSH file to DOS file"},
    {ami2mac, mode_names[ami2mac], "Convert AMIGA file to MACINTOSH file"},
    {mac2ami, mode_names[mac2ami], "Convert MACINTOSH file to AMIGA file"},
}};

// Status 0 when the user asked for the list of modes, 1 after a mistake.
[[noreturn]] void usage_exit(int status)
{
    std::fprintf(stderr, "Usage:\tpembrix %c<opt> <filein> <fileout>\n", '/');
    std::fputs("Where <opt> is one of:\n", stderr);
    for (const option &o : convopt)
        std::fprintf(stderr, "\t%s - %s\n", o.name, o.description);
    std::exit(status);
}

std::size_t first_character(std::string_view sw);

// Windows hands a program its arguments in the ANSI code page, in which each
// byte above 0x7F is a character and none is a control.
#ifdef _WIN32
constexpr bool utf8_names = false;
#else
constexpr bool utf8_names = true;
#endif

// Writes a name or switch as a message shows it: control characters (C0, DEL
// and C1, which includes CSI and OSC) and bytes that are no whole UTF-8
// character as \xHH, so that none of them can drive the terminal; every
// other character as it is.
void put_shown(const char *name)
{
    for (std::string_view rest = name; !rest.empty();) {
        const auto b = static_cast<unsigned char>(rest[0]);
        const bool one_byte = b < 0x80 || !utf8_names;
        const std::size_t n = one_byte ? 1 : first_character(rest);
        const bool as_is =
            one_byte ? b >= 0x20 && b != 0x7F
                     : n > 1 && !(b == 0xC2 &&
                                  static_cast<unsigned char>(rest[1]) < 0xA0);
        for (std::size_t i = 0; i < n; ++i) {
            if (as_is)
                std::fputc(rest[i], stderr);
            else
                std::fprintf(stderr, "\\x%02x",
                             static_cast<unsigned char>(rest[i]));
        }
        rest.remove_prefix(n);
    }
}

// Reports a failure with the system's text for errno and ends the program;
// name, when given, is quoted after what. Allocates nothing: memory may be
// what ran out.
[[noreturn]] void fail(const char *what, const char *name = nullptr)
{
    const int err = errno;
    const char *text = err ? std::strerror(err) : nullptr;
    if (!text)
        text = "Unknown error";
    std::fprintf(stderr, "pembrix: error: %s", what);
    if (name) {
        std::fputs(" '", stderr);
        put_shown(name);
        std::fputc('\'', stderr);
    }
    std::fprintf(stderr, ": %s\n", text);
    std::exit(1);
}

// Allocates nothing: memory is what ran out.
[[noreturn]] void alloc_failed(std::size_t bytes)
{
    std::fprintf(stderr, "pembrix: error: Can't alloc %u bytes of memory\n",
                 static_cast<unsigned>(bytes));
    std::exit(1);
}

// The first character of a switch or name: a whole UTF-8 sequence where one
// starts it (an en dash pasted from a web page is three bytes), else one
// byte.
std::size_t first_character(std::string_view sw)
{
    auto at = [&](std::size_t i) {
        return i < sw.size() ? static_cast<unsigned char>(sw[i]) : 0u;
    };
    const unsigned lead = at(0);
    const std::size_t n = lead >= 0xC2 && lead <= 0xDF   ? 2
                          : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                         : 1;
    // The second byte's range excludes overlong forms and surrogates.
    const unsigned lo = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const unsigned hi = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (n > 1 && (at(1) < lo || at(1) > hi))
        return 1;
    for (std::size_t i = 2; i < n; ++i)
        if (at(i) < 0x80 || at(i) > 0xBF)
            return 1;
    return n;
}

// The switch is any one character followed by a whole mode name; sw ends
// the argument, so the name ends where it does.
int find_mode(std::string_view sw)
{
    if (sw.empty())
        return -1;
    return pembrix_mode_by_name(sw.data() + first_character(sw));
}

struct streams {
    file in, out;
    const char *in_name, *out_name; // null for the standard streams
};

// Either name is null for its standard stream.
[[noreturn]] void same_file_exit(const char *in, const char *out)
{
    if (in) {
        std::fputs("pembrix: error: Input file '", stderr);
        put_shown(in);
        std::fputs("' and ", stderr);
    } else {
        std::fputs("pembrix: error: Standard input and ", stderr);
    }
    if (out) {
        std::fputs("output file '", stderr);
        put_shown(out);
        std::fputs("' are the same file\n", stderr);
    } else {
        std::fputs("standard output are the same file\n", stderr);
    }
    std::exit(1);
}

file input_named(const char *name)
{
    file in = file::open_input(name);
    if (!in.is_open())
        fail("Can't open input file", name);
    return in;
}

// A name as given, or null for "-", which stands for the standard stream
// (a file named so is ./-).
const char *named(const char *name)
{
    return name && std::strcmp(name, "-") == 0 ? nullptr : name;
}

// Opens the files named, null for a standard stream, refusing to write over
// the input: the names are checked before either is opened, and the open
// files after, in case a name was replaced meanwhile; as in pembrix < f >> f,
// which would read its own output for ever. The output is emptied later,
// once the run has what it needs.
streams open_files(const char *in_name, const char *out_name)
{
    if (in_name && out_name && file::same_file(in_name, out_name))
        same_file_exit(in_name, out_name);
    file in = in_name ? input_named(in_name) : file::standard_input();
    if (in.is_standard_error()) // the name led elsewhere when looked at
        std::exit(1);
    if (out_name && in.same_file(out_name))
        same_file_exit(in_name, out_name);
    file out = out_name ? file::open_output(out_name) : file::standard_output();
    if (!out.is_open())
        fail("Can't open output file", out_name);
    if (in.same_file(out))
        same_file_exit(in_name, out_name);
    return {std::move(in), std::move(out), in_name, out_name};
}

[[noreturn]] void write_failed(const streams &s)
{
    // The reader went away, and SIGPIPE, which would have ended the program
    // quietly, is ignored: nothing is wrong with the data, so no message, but
    // the output is cut short, so no success either.
    if (errno == EPIPE)
        std::exit(1);
    if (s.out_name)
        fail("Can't write output file", s.out_name);
    fail("Can't write standard output");
}

// The same while the writer's thread may still run.
[[noreturn]] void write_failed(const streams &s, block_writer &out)
{
    out.stop();
    write_failed(s);
}

// The one way out after the output was emptied: what was converted and is
// still held is written first, so that the output holds a correct prefix.
[[noreturn]] void stop(const streams &s, block_writer &out, const char *what,
                       const char *name)
{
    const int err = errno;
    if (!out.flush())
        write_failed(s, out);
    out.stop();
    errno = err;
    fail(what, name);
}

// Everything the run needs, had before a file is opened: a run that cannot
// have it neither leaves a new, empty output file behind nor empties an old
// one.
struct memory {
    explicit memory(std::int16_t mode);
    // The growing modes convert into a room of their own and stream each
    // chunk into the block (see block_writer::put) where this thread is the
    // slower side: reading a pipe, which costs more than reading a file, and
    // after a chunk of dense line ends, which cost the converter more.
    // Elsewhere the two threads are about even, and the writer reads a block
    // faster from this thread's cache than from memory.
    const bool may_stream;
    const page_buffer in_buf, out_buf, stage_buf;
};

memory::memory(std::int16_t mode)
    : may_stream(block_writer::streams && growth(mode) > 1), in_buf(read_size),
      out_buf(block_writer::buffer_size), stage_buf(may_stream ? stage_size : 0)
{
    if (!in_buf)
        alloc_failed(read_size);
    if (!out_buf)
        alloc_failed(block_writer::buffer_size);
    if (may_stream && !stage_buf)
        alloc_failed(stage_size);
}

// The one loop: read what the input has, convert it a chunk at a time into
// the output block, write whole blocks.
void convert_all(streams &s, std::int16_t mode, const memory &m)
{
    const page_buffer &in_buf = m.in_buf, &out_buf = m.out_buf,
                      &stage_buf = m.stage_buf;
    const bool may_stream = m.may_stream;
    // The output loses its old content only now.
    if (s.out_name && !s.out.truncate())
        fail("Can't open output file", s.out_name);

    block_writer out(s.out, out_buf.bytes().first<block_writer::buffer_size>());
    const std::span<std::uint8_t> buffer = in_buf.bytes();
    const bool can_wait = s.in.can_wait();
    bool dense = false; // the last chunk grew by more than an eighth
    // A pipe of 64 KiB would hold the program feeding it back while this one
    // converts and writes, and cut every read to 64 KiB.
    s.in.widen_pipe(read_size);
    convstate state;
    for (;;) {
        // Output never waits on input.
        if (can_wait && out.held() > 0 && !s.in.ready() && !out.flush())
            write_failed(s, out);
        const std::ptrdiff_t n = s.in.read(buffer);
        if (n < 0) {
            if (s.in_name)
                stop(s, out, "Can't read input file", s.in_name);
            stop(s, out, "Can't read standard input", nullptr);
        }
        if (n == 0)
            break;
        const auto got = static_cast<std::size_t>(n);
        for (std::size_t at = 0, len; at < got; at += len) {
            // A chunk at most, and no more than fits the output block's room.
            len = std::min(
                {chunk_size, got - at, out.room_left() / growth(mode)});
            chunk input{static_cast<std::int16_t>(len), buffer.data() + at};
            const bool staged = may_stream && (can_wait || dense);
            chunk result{0, staged ? stage_buf.bytes().data() : out.room()};
            convert(&input, mode, state, &result);
            const auto made = static_cast<std::size_t>(result.count);
            dense = made > len + len / 8;
            if (!(staged ? out.put({result.data, made}) : out.commit(made)))
                write_failed(s, out);
        }
    }
    if (!out.flush())
        write_failed(s, out);
}

} // namespace

int main(int argc, char **argv)
{
#ifdef SIGXFSZ
    // A write past the file size limit (ulimit -f) then fails with EFBIG and
    // is reported as any failed write is, instead of killing the program
    // without a word.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    // Each message goes out whole, in one write, when the program ends; the
    // buffer is static, as memory may be what ran out.
    static char messages[4096];
    std::setvbuf(stderr, messages, _IOFBF, sizeof messages);
    // Standard error that leads into the input (pembrix /dos2ami f 2>> f)
    // would put every message into what is read: nothing is written then,
    // not even the banner. The input is the name after the switch, if any.
    if (argc >= 2 && argc <= 4 &&
        file::is_standard_error(argc > 2 ? named(argv[2]) : nullptr))
        std::exit(1);
    std::fputs("Pembrix v1.01 - by the Pembrix developers\n\n", stderr);
    std::fflush(stderr);
    if (argc < 2)
        usage_exit(0);
    if (argc > 4) {
        std::fputs("Bad arguments!\n\n", stderr);
        usage_exit(1);
    }
    const int mode = find_mode(argv[1]);
    if (mode < 0) {
        std::fputs("Bad arguments: `", stderr);
        put_shown(argv[1]);
        std::fputs("'\n\n", stderr);
        usage_exit(1);
    }
    const memory m(static_cast<std::int16_t>(mode));
    streams s = open_files(argc > 2 ? named(argv[2]) : nullptr,
                           argc > 3 ? named(argv[3]) : nullptr);
    convert_all(s, static_cast<std::int16_t>(mode), m);
    s.in.close();
    if (!s.out.close())
        write_failed(s);
    return 0;
}
