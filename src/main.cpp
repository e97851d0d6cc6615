// pembrix: converts text between DOS, AMIGA and MACINTOSH conventions.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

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
    {dos2ami, "dos2ami", "Convert DOS file to AMIGA file"},
    {ami2dos, "ami2dos", "Convert AMIGA file to DOS file"},
    {dos2mac, "dos2mac", "Convert DOS file to MACINTOSH file"},
    {mac2dos, "mac2dos", "Convert MACINTOSH file to DOS file"},
    {ami2mac, "ami2mac", "Convert AMIGA file to MACINTOSH file"},
    {mac2ami, "mac2ami", "Convert MACINTOSH file to AMIGA file"},
}};

[[noreturn]] void usage_exit()
{
    std::fprintf(stderr, "Usage:\tpembrix %c<opt> <filein> <fileout>\n", '/');
    std::fputs("Where <opt> is one of:\n", stderr);
    for (const option &o : convopt)
        std::fprintf(stderr, "\t%s - %s\n", o.name, o.description);
    std::exit(0);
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
    if (name)
        std::fprintf(stderr, "pembrix: error: %s '%s': %s\n", what, name, text);
    else
        std::fprintf(stderr, "pembrix: error: %s: %s\n", what, text);
    std::exit(1);
}

char fold(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

// The switch is any one character followed by a whole mode name.
int find_mode(std::string_view sw)
{
    if (sw.empty())
        return -1;
    for (const option &o : convopt)
        if (same_name(sw.substr(1), o.name))
            return o.mode;
    return -1;
}

struct streams {
    file in, out;
    const char *in_name, *out_name; // null for the standard streams
};

[[noreturn]] void same_file_exit(const char *in, const char *out)
{
    std::fprintf(stderr,
                 "pembrix: error: Input file '%s' and output file '%s' are "
                 "the same file\n",
                 in, out);
    std::exit(1);
}

// Opens the two named files, refusing to write over the input: its name is
// checked before the output is opened, and the open file after, in case the
// name was replaced meanwhile. Only then is the output emptied.
streams open_files(const char *in_name, const char *out_name)
{
    file in = file::open_input(in_name);
    if (!in.is_open())
        fail("Can't open input file", in_name);
    if (in.same_file(out_name))
        same_file_exit(in_name, out_name);
    file out = file::open_output(out_name);
    if (!out.is_open())
        fail("Can't open output file", out_name);
    if (in.same_file(out))
        same_file_exit(in_name, out_name);
    if (!out.truncate())
        fail("Can't open output file", out_name);
    return {std::move(in), std::move(out), in_name, out_name};
}

streams standard_streams()
{
    streams s{file::standard_input(), file::standard_output(), nullptr,
              nullptr};
    // As in pembrix < f >> f, which would read its own output for ever. A
    // terminal both ways is fine.
    if (s.in.is_regular() && s.in.same_file(s.out)) {
        std::fputs("pembrix: error: Standard input and standard output are "
                   "the same file\n",
                   stderr);
        std::exit(1);
    }
    return s;
}

[[noreturn]] void read_failed(const streams &s)
{
    if (s.in_name)
        fail("Can't read input file", s.in_name);
    fail("Can't read standard input");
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

// The one loop: read a chunk, convert it, write what convert returns.
void convert_all(streams &s, std::int16_t mode)
{
    std::unique_ptr<std::uint8_t, decltype(&std::free)> buffer(
        static_cast<std::uint8_t *>(std::malloc(chunk_size)), &std::free);
    if (!buffer) {
        std::fprintf(stderr, "pembrix: error: Can't alloc %u bytes of memory\n",
                     static_cast<unsigned>(chunk_size));
        std::exit(1);
    }
    // Static, so that it needs no allocation that could fail; page-aligned,
    // so that whole blocks are whole pages.
    alignas(4096) static std::array<std::uint8_t, block_writer::block_size>
        blocks;
    block_writer out(s.out, blocks);
    chunk input{0, buffer.get()};
    convstate state;
    for (;;) {
        const std::ptrdiff_t n = s.in.read({input.data, chunk_size});
        if (n < 0) {
            // What was converted before the failure is kept.
            const int err = errno;
            out.flush();
            errno = err;
            read_failed(s);
        }
        if (n == 0)
            break;
        input.count = static_cast<std::int16_t>(n);
        chunk *result = convert(&input, mode, state);
        const owned_chunk owned(result != &input ? result : nullptr);
        if (!out.write({result->data, static_cast<std::size_t>(result->count)}))
            write_failed(s);
    }
    if (!out.flush())
        write_failed(s);
}

} // namespace

int main(int argc, char **argv)
{
    std::fputs("Pembrix v1.01 - by the Pembrix developers\n\n", stderr);
    if (argc < 2)
        usage_exit();
    if (argc > 4) {
        std::fputs("Bad arguments!\n\n", stderr);
        usage_exit();
    }
    const int mode = find_mode(argv[1]);
    if (mode < 0) {
        std::fprintf(stderr, "Bad arguments: `%s'\n\n", argv[1]);
        usage_exit();
    }
    // With one name after the switch, the name is not used.
    streams s = argc == 4 ? open_files(argv[2], argv[3]) : standard_streams();
    convert_all(s, static_cast<std::int16_t>(mode));
    s.in.close();
    if (!s.out.close())
        write_failed(s);
    return 0;
}
