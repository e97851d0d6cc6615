// pembrix: converts text between DOS, AMIGA, MACINTOSH and UTF-8
// conventions.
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

#include "chunk.h"
#include "file.h"
#include "shown.h"
#include "suggest.h"
#include "writer.h"

using namespace pembrix;

namespace {

// The modes the usage screen lists, their names the library's: the six of
// old, though the switch takes the modes to and from UTF-8 too.
struct option {
    int mode;
    const char *description;
};

constexpr std::array<option, 6> convopt = {{
    {PEMBRIX_DOS2AMI, "Convert DOS file to AMIGA file"},
    {PEMBRIX_AMI2DOS, "Convert AMIGA file to DOS file"},
    {PEMBRIX_DOS2MAC, "Convert DOS file to MACINTOSH file"},
    {PEMBRIX_MAC2DOS, "Convert MACINTOSH file to DOS file"},
    {PEMBRIX_AMI2MAC, "Convert AMIGA file to MACINTOSH file"},
    {PEMBRIX_MAC2AMI, "Convert MACINTOSH file to AMIGA file"},
}};

// The output from the moment it was emptied: the one way out writes what it
// holds first.
struct output {
    block_writer &writer;
    const char *name; // null for standard output
};
const output *writing = nullptr;

// "what 'name': reason", reason being the system's text for err; name, when
// given, is quoted after what.
void tell(const char *what, const char *name, int err)
{
    const char *text = err ? std::strerror(err) : nullptr;
    if (!text)
        text = "Unknown error";
    std::fprintf(stderr, "pembrix: error: %s", what);
    if (name) {
        std::fputs(" '", stderr);
        put_shown(name, stderr, message_name);
        std::fputc('\'', stderr);
    }
    std::fprintf(stderr, ": %s\n", text);
}

void tell_write_failure(const char *out_name, int err)
{
    // The reader went away, and SIGPIPE, which would have ended the program
    // quietly, is ignored: nothing is wrong with the data, so no message, but
    // the output is cut short, so no success either.
    if (err == EPIPE)
        return;
    if (out_name)
        tell("Can't write output file", out_name, err);
    else
        tell("Can't write standard output", nullptr, err);
}

// The one way out of every failure. What was converted and is still held is
// written first, so that the output holds a correct prefix (if that write
// fails, it is the failure told); then the message, which tell_failure prints
// given errno, goes out in one write with status 1. Allocates nothing:
// memory may be what ran out.
template <class Tell> [[noreturn]] void fail_exit(Tell tell_failure)
{
    const int err = errno;
    const output *o = std::exchange(writing, nullptr);
    // Nothing is written after a failed write, which is then what is told.
    if (o && !o->writer.failed() && !o->writer.flush())
        tell_write_failure(o->name, errno);
    else
        tell_failure(err);
    std::exit(1);
}

// A failure with the system's text for errno.
[[noreturn]] void fail(const char *what, const char *name = nullptr)
{
    fail_exit([=](int err) { tell(what, name, err); });
}

[[noreturn]] void write_failed(const char *out_name)
{
    fail_exit([=](int err) { tell_write_failure(out_name, err); });
}

[[noreturn]] void alloc_failed(std::size_t bytes)
{
    fail_exit([=](int) {
        std::fprintf(stderr, "pembrix: error: Can't alloc %u bytes of memory\n",
                     static_cast<unsigned>(bytes));
    });
}

constexpr std::string_view usage_head =
    "Usage:\tpembrix /<opt> <filein> <fileout>\nWhere <opt> is one of:\n";

// The usage screen's length, for the room left beside it in a message.
std::size_t usage_length()
{
    std::size_t n = usage_head.size();
    for (const option &o : convopt)
        n += std::string_view("\t - \n").size() +
             std::string_view(pembrix_mode_name(o.mode)).size() +
             std::string_view(o.description).size();
    return n;
}

// Status 0 when the user asked for the list of modes, 1 after a mistake.
[[noreturn]] void usage_exit(int status)
{
    auto usage = [](int) {
        std::fwrite(usage_head.data(), 1, usage_head.size(), stderr);
        for (const option &o : convopt)
            std::fprintf(stderr, "\t%s - %s\n", pembrix_mode_name(o.mode),
                         o.description);
    };
    if (status != 0)
        fail_exit(usage);
    usage(0);
    std::exit(0);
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

// Either name is null for its standard stream. alike when nothing told them
// apart, though nothing showed them to be one either.
[[noreturn]] void same_file_exit(const char *in, const char *out, sameness how)
{
    const char *const verb = how == sameness::alike ? "appear to be" : "are";
    // One side: "<file> 'name'" where it was named, else the stream.
    const auto side = [](const char *name, const char *file,
                         const char *stream) {
        if (!name) {
            std::fputs(stream, stderr);
            return;
        }
        std::fprintf(stderr, "%s '", file);
        put_shown(name, stderr, message_name);
        std::fputc('\'', stderr);
    };
    fail_exit([=](int) {
        std::fputs("pembrix: error: ", stderr);
        side(in, "Input file", "Standard input");
        std::fputs(" and ", stderr);
        side(out, "output file", "standard output");
        std::fprintf(stderr, " %s the same file\n", verb);
    });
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
    auto refuse_if = [=](sameness how) {
        if (how != sameness::apart)
            same_file_exit(in_name, out_name, how);
    };
    if (in_name && out_name)
        refuse_if(file::same_file(in_name, out_name));
    file in = in_name ? input_named(in_name) : file::standard_input();
    if (out_name)
        refuse_if(in.same_file(out_name));
    file out = out_name ? file::open_output(out_name) : file::standard_output();
    if (!out.is_open())
        fail("Can't open output file", out_name);
    refuse_if(in.same_file(out));
    return {std::move(in), std::move(out), in_name, out_name};
}

// Everything the run needs, had before a file is opened: a run that cannot
// have it neither leaves a new, empty output file behind nor empties an old
// one.
struct memory {
    memory();
    const page_buffer in_buf, out_buf;
};

memory::memory() : in_buf(read_size), out_buf(block_writer::buffer_size)
{
    if (!in_buf)
        alloc_failed(read_size);
    if (!out_buf)
        alloc_failed(block_writer::buffer_size);
}

// What a run in a mode from UTF-8 met, told once the output is written:
// characters the target set lacks (status 0, as the six modes' own
// look-alikes), and bytes that are no UTF-8 (status 1), with what the input
// looks like where the guesser can tell, from the first of them on.
struct findings {
    pembrix_counts counts{};
    pembrix_evidence evidence{};
    bool guessing = false; // the evidence has the input from there on
    // The last bytes of the read before, where the first ill-formed
    // sequence may have begun.
    std::uint8_t tail[3] = {};
    std::size_t tail_len = 0;

    // After a read of got bytes at buf: the guess takes the input from the
    // first ill-formed sequence on, wherever the reads ended.
    void guess(const std::uint8_t *buf, std::size_t got)
    {
        const std::uint64_t read_at = counts.bytes - got;
        if (guessing) {
            pembrix_guess_add(&evidence, buf, got);
        } else if (counts.ill_formed > 0) {
            guessing = true;
            const std::uint64_t from = counts.first_ill_formed;
            if (from < read_at) {
                const auto back = static_cast<std::size_t>(read_at - from);
                pembrix_guess_add(&evidence, tail + tail_len - back, back);
                pembrix_guess_add(&evidence, buf, got);
            } else {
                const auto skip = static_cast<std::size_t>(from - read_at);
                pembrix_guess_add(&evidence, buf + skip, got - skip);
            }
        }
        const std::size_t keep = got < 3 ? got : 3;
        if (keep < 3) { // the older bytes move up
            std::size_t old = tail_len < 3 - keep ? tail_len : 3 - keep;
            for (std::size_t i = 0; i < old; ++i)
                tail[i] = tail[tail_len - old + i];
            tail_len = old;
        } else {
            tail_len = 0;
        }
        for (std::size_t i = 0; i < keep; ++i)
            tail[tail_len++] = buf[got - keep + i];
    }
};

const char *const set_names[] = {"code page 437", "ISO 8859-1", "Mac OS Roman"};

// "utf2dos": "dos".
const char *target_of(int mode)
{
    return pembrix_mode_name(mode) + 4;
}

bool tell_findings(int mode, const findings &f)
{
    const pembrix_counts &c = f.counts;
    if (c.replaced > 0)
        std::fprintf(stderr,
                     "pembrix: warning: %llu character%s not in %s %s "
                     "replaced (first at byte %llu)\n",
                     c.replaced, c.replaced == 1 ? "" : "s",
                     set_names[mode - PEMBRIX_UTF2DOS],
                     c.replaced == 1 ? "was" : "were", c.first_replaced);
    if (c.ill_formed == 0)
        return true;
    std::fprintf(stderr,
                 "pembrix: warning: %llu ill-formed UTF-8 sequence%s written "
                 "as ? (first at byte %llu)\n",
                 c.ill_formed, c.ill_formed == 1 ? " was" : "s were",
                 c.first_ill_formed);
    const int kind = pembrix_guess_verdict(&f.evidence);
    if (kind >= PEMBRIX_GUESS_DOS && kind <= PEMBRIX_GUESS_MACINTOSH) {
        const suggestion s =
            suggest(kind, f.evidence.line_ends, target_of(mode));
        std::fprintf(stderr, "pembrix: warning: the input looks like %s text",
                     pembrix_guess_name(kind));
        if (!s.mode.empty())
            std::fprintf(stderr, ", not UTF-8: try /%s\n", s.mode.c_str());
        else
            std::fputs(" already, not UTF-8\n", stderr);
    }
    return false;
}

// The one loop: read what the input has, convert it a chunk at a time into
// the output block, write whole blocks.
void convert_all(streams &s, int mode, const memory &m, findings &f)
{
    const page_buffer &in_buf = m.in_buf, &out_buf = m.out_buf;
    block_writer out(s.out, out_buf.bytes().first<block_writer::buffer_size>());
    const output o{out, s.out_name};
    writing = &o;
    const std::span<std::uint8_t> buffer = in_buf.bytes();
    const bool can_wait = s.in.can_wait();
    // A pipe of 64 KiB would hold the program feeding it back while this one
    // converts and writes, and cut every read to 64 KiB.
    s.in.widen_pipe(read_size);
    pembrix_stream stream;
    pembrix_stream_init(&stream, mode);
    for (bool first = true;; first = false) {
        // Output never waits on input.
        if (can_wait && out.held() > 0 && !s.in.ready() && !out.flush())
            write_failed(s.out_name);
        const std::ptrdiff_t n = s.in.read(buffer);
        if (n < 0) {
            if (s.in_name)
                fail("Can't read input file", s.in_name);
            fail("Can't read standard input");
        }
        // The output loses its old content only now, once there is input
        // or its end: a run that reads nothing leaves the output as it was.
        if (first && s.out_name && !s.out.truncate())
            fail("Can't open output file", s.out_name);
        if (n == 0)
            break;
        const auto got = static_cast<std::size_t>(n);
        for (std::size_t at = 0, len; at < got; at += len) {
            // A chunk at most, and no more than fits the output block's room.
            len = std::min(got - at, chunk_input(mode, out.room_left()));
            chunk input{static_cast<std::int16_t>(len), buffer.data() + at};
            chunk result{0, out.room()};
            convert(&input, stream, &result, f.counts);
            if (!out.commit(static_cast<std::size_t>(result.count)))
                write_failed(s.out_name);
        }
        f.guess(buffer.data(), got);
    }
    // What the stream holds back at the end: a cut sequence, a CR.
    const std::size_t last =
        pembrix_stream_finish(&stream, out.room(), &f.counts);
    if (!out.commit(last) || !out.flush())
        write_failed(s.out_name);
    writing = nullptr;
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
    static char messages[message_buffer];
    std::setvbuf(stderr, messages, _IOFBF, sizeof messages);
    // Standard error that leads into the input (pembrix /dos2ami f 2>> f)
    // would put every message into what is read: nothing is written then,
    // not even the banner, whatever the arguments. The input is the name
    // after the switch, if any.
    if (file::is_standard_error(argc > 2 ? named(argv[2]) : nullptr))
        fail_exit([](int) {});
    // The banner is the program's fixed text, which scripts that skip it
    // count on: it names the version it was first written with, not the
    // library's, which has risen since.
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
        constexpr std::string_view head = "Bad arguments: `", tail = "'\n\n";
        std::fwrite(head.data(), 1, head.size(), stderr);
        // As much of the switch as fits the message with the usage screen.
        put_shown(argv[1], stderr,
                  message_buffer - head.size() - tail.size() - usage_length());
        std::fwrite(tail.data(), 1, tail.size(), stderr);
        usage_exit(1);
    }
    const memory m;
    streams s = open_files(argc > 2 ? named(argv[2]) : nullptr,
                           argc > 3 ? named(argv[3]) : nullptr);
    findings f;
    pembrix_evidence_init(&f.evidence);
    convert_all(s, mode, m, f);
    s.in.close();
    if (!s.out.close())
        write_failed(s.out_name);
    return tell_findings(mode, f) ? 0 : 1;
}
