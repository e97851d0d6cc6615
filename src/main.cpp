// pembrix: converts text between DOS, AMIGA and MACINTOSH conventions.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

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

    const bool named = argc == 4;
    file in = named ? file::open_input(argv[2]) : file::standard_input();
    if (!in.is_open())
        fail("Can't open input file", argv[2]);
    file out = named ? file::open_output(argv[3]) : file::standard_output();
    if (!out.is_open())
        fail("Can't open output file", argv[3]);
    if (named && in.same_file(out)) {
        std::fprintf(stderr,
                     "pembrix: error: Input file '%s' and output file '%s' "
                     "are the same file\n",
                     argv[2], argv[3]);
        std::exit(1);
    }
    // As in pembrix < f >> f, which would read its own output for ever. A
    // terminal both ways is fine.
    if (!named && in.is_regular() && in.same_file(out)) {
        std::fputs("pembrix: error: Standard input and standard output are "
                   "the same file\n",
                   stderr);
        std::exit(1);
    }
    if (named && !out.truncate())
        fail("Can't open output file", argv[3]);

    auto read_failed = [&] {
        if (named)
            fail("Can't read input file", argv[2]);
        fail("Can't read standard input");
    };
    auto write_failed = [&] {
        // The reader went away, and SIGPIPE, which would have ended the
        // program quietly, is ignored: nothing is wrong with the data, so no
        // message, but the output is cut short, so no success either.
        if (errno == EPIPE)
            std::exit(1);
        if (named)
            fail("Can't write output file", argv[3]);
        fail("Can't write standard output");
    };

    std::unique_ptr<std::uint8_t, decltype(&std::free)> buffer(
        static_cast<std::uint8_t *>(std::malloc(chunk_size)), &std::free);
    if (!buffer) {
        std::fprintf(stderr, "pembrix: error: Can't alloc %u bytes of memory\n",
                     static_cast<unsigned>(chunk_size));
        return 1;
    }

    chunk input{0, buffer.get()};
    convstate state;
    for (;;) {
        const std::ptrdiff_t n = in.read({input.data, chunk_size});
        if (n < 0)
            read_failed();
        if (n == 0)
            break;
        input.count = static_cast<std::int16_t>(n);
        chunk *result = convert(&input, static_cast<std::int16_t>(mode), state);
        const owned_chunk owned(result != &input ? result : nullptr);
        if (!out.write({result->data, static_cast<std::size_t>(result->count)}))
            write_failed();
    }
    buffer.reset();
    in.close();
    if (!out.close())
        write_failed();
    return 0;
}
