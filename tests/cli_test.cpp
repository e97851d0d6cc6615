// The program as a user runs it: arguments, streams, files and exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "file.h"
#include "pembrix.h"

namespace fs = std::filesystem;
using pembrix::chunk;
using pembrix::chunk_size;
constexpr std::size_t block = pembrix::block_writer::block_size;
using pembrix::grown_size;

namespace {

using bytes = std::string;

const bytes banner = "Pembrix v1.01 - by the Pembrix developers\n\n";
const bytes usage = "Usage:\tpembrix /<opt> <filein> <fileout>\n"
                    "Where <opt> is one of:\n"
                    "\tdos2ami - Convert DOS file to AMIGA file\n"
                    "\tami2dos - Convert AMIGA file to DOS file\n"
                    "\tdos2mac - Convert DOS file to MACINTOSH file\n"
                    "\tmac2dos - Convert MACINTOSH file to DOS file\n"
                    "\tami2mac - Convert AMIGA file to MACINTOSH file\n"
                    "\tmac2ami - Convert MACINTOSH file to AMIGA file\n";

bytes slurp(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

void spit(const fs::path &p, const bytes &data)
{
    std::ofstream(p, std::ios::binary) << data;
}

// Compares outputs too long to print: the lengths and the first difference.
testing::AssertionResult same(const bytes &got, const bytes &want)
{
    if (got == want)
        return testing::AssertionSuccess();
    const auto diff =
        std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    return testing::AssertionFailure()
           << got.size() << " bytes where " << want.size()
           << " were due, first differing at " << (diff.first - got.begin());
}

// A Windows program (PEMBRIX_TEST_EXE naming a .exe, run under wine) may end
// its messages with CR LF, the platform's line end; its data streams carry raw
// bytes as everywhere else.
bool windows_program()
{
    const std::string exe = child::launcher().back();
    return exe.size() >= 4 && exe.compare(exe.size() - 4, 4, ".exe") == 0;
}

bytes lf_line_ends(bytes text)
{
    for (std::size_t i = 0; (i = text.find("\r\n", i)) != bytes::npos;)
        text.erase(i, 1);
    return text;
}

struct result {
    int status;
    bytes out, err;
    bytes faults; // what the fault library logged: the faults that struck
};

struct invocation {
    std::vector<std::string> args = {};
    bytes input = {};             // standard input, unless stdin_path is set
    std::string stdin_path = {};  // e.g. a directory
    std::string stdout_path = {}; // e.g. /dev/full; captured when empty
    int stdout_flags = O_WRONLY | O_CREAT | O_TRUNC;
    std::vector<int> closed = {};         // descriptors closed before the start
    std::vector<std::string> faults = {}; // FAULT_ settings, see faults.c
    std::vector<std::string> as = {};     // starts it as another user
};

// Why the fault library cannot be preloaded into the program, or nullptr.
const char *no_fault_library()
{
#if defined(PEMBRIX_SANITIZED)
    return "the sanitizer's allocator cannot be replaced";
#elif !defined(FAULTS_LIB)
    return "it needs an ELF dynamic loader";
#else
    if (std::getenv("PEMBRIX_TEST_LAUNCHER"))
        return "the program runs under a launcher";
    return nullptr;
#endif
}

#define NEEDS_FAULT_LIBRARY()                                                  \
    do {                                                                       \
        if (const char *why = no_fault_library())                              \
            GTEST_SKIP() << "no fault injection: " << why;                     \
    } while (0)

class Cli : public testing::Test {
  protected:
    fs::path dir;

    void SetUp() override
    {
        char tmpl[] = "/tmp/pembrix-cli-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path at(const std::string &name) const { return dir / name; }

    result run(const invocation &inv)
    {
        const fs::path in = at(".stdin"), out = at(".stdout"),
                       err = at(".stderr"), log = at(".faults");
        spit(in, inv.input);
        fs::remove(log);
        const std::string in_name =
            inv.stdin_path.empty() ? in.string() : inv.stdin_path;
        const std::string out_name =
            inv.stdout_path.empty() ? out.string() : inv.stdout_path;
        child::options o;
        o.in = open(in_name.c_str(), O_RDONLY | O_CLOEXEC);
        o.out = open(out_name.c_str(), inv.stdout_flags | O_CLOEXEC, 0644);
        o.err =
            open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EXPECT_GE(o.in, 0) << in_name;
        EXPECT_GE(o.out, 0) << out_name;
        o.closed = inv.closed;
        o.prefix = inv.as;
        o.max_file_size = 64 << 20; // far more than any case here writes
#ifdef FAULTS_LIB
        if (!inv.faults.empty()) {
            o.env = inv.faults;
            o.env.push_back("LD_PRELOAD=" FAULTS_LIB);
            o.env.push_back("FAULT_LOG=" + log.string());
        }
#endif
        const pid_t pid = child::spawn(inv.args, o);
        for (int fd : {o.in, o.out, o.err})
            close(fd);
        result r;
        r.status = child::wait_for(pid).status;
        r.out = inv.stdout_path.empty() ? slurp(out) : "";
        r.err = slurp(err);
        if (windows_program())
            r.err = lf_line_ends(r.err);
        r.faults = slurp(log);
        return r;
    }
};

TEST_F(Cli, NoArgumentsShowsTheUsageScreen)
{
    const result r = run({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, banner + usage);
    EXPECT_EQ(r.out, "");
}

TEST_F(Cli, MoreThanThreeArgumentsAreBadBeforeTheSwitchIsRead)
{
    for (const auto &sw : {"/dos2ami", "/nonsense"}) {
        const result r = run({.args = {sw, "a", "b", "c"}});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, banner + "Bad arguments!\n\n" + usage);
    }
}

TEST_F(Cli, SwitchesMatchWholeNamesIgnoringAsciiCase)
{
    struct sw_case {
        const char *sw;
        bytes out;
    };
    const sw_case cases[] = {
        {"/dos2ami", "A\nB"},     {"/DOS2AMI", "A\nB"},
        {"-Dos2Ami", "A\nB"},     {"xdos2ami", "A\nB"},
        {"/ami2dos", "A\r\r\nB"}, {"/dos2mac", "A\rB"},
        {"/mac2dos", "A\r\n\nB"}, {"/ami2mac", "A\r\rB"},
        {"/mac2ami", "A\n\nB"},
    };
    for (const auto &c : cases) {
        const result r = run({.args = {c.sw}, .input = "A\r\nB"});
        EXPECT_EQ(r.status, 0) << c.sw;
        EXPECT_EQ(r.out, c.out) << c.sw;
        EXPECT_EQ(r.err, banner) << c.sw;
    }
}

TEST_F(Cli, UnknownSwitchIsQuotedWholeBeforeTheUsageScreen)
{
    std::vector<std::string> switches = {"/dos2am", "/dos2amix", "dos2ami",
                                         "/",       "",          "/dos2ami "};
    // wine passes arguments to a Windows program as text of the Unix locale,
    // in which a lone 0xD0 is no character.
    if (!windows_program())
        switches.emplace_back("/d\xD0s2ami");
    for (const auto &sw : switches) {
        const result r = run({.args = {sw}, .input = "data"});
        EXPECT_EQ(r.status, 0) << sw;
        EXPECT_EQ(r.err, banner + "Bad arguments: `" + sw + "'\n\n" + usage);
        EXPECT_EQ(r.out, "") << sw;
    }
}

TEST_F(Cli, ANameWrongInAnyOneLetterIsRefused)
{
    const fs::path in = at("in"), out = at("out");
    spit(in, "data");
    for (const std::string name :
         {"dos2ami", "ami2dos", "dos2mac", "mac2dos", "ami2mac", "mac2ami"}) {
        for (std::size_t i = 0; i < name.size(); ++i) {
            std::string sw = "/" + name; // the next letter or digit at i
            char &c = sw[i + 1];
            c = c == 'z' ? 'a' : static_cast<char>(c + 1);
            const result r = run({.args = {sw, in.string(), out.string()}});
            EXPECT_EQ(r.status, 0) << sw;
            EXPECT_EQ(r.err,
                      banner + "Bad arguments: `" + sw + "'\n\n" + usage);
            EXPECT_FALSE(fs::exists(out)) << sw;
        }
    }
}

TEST_F(Cli, OneFileNameIsIgnoredAndStandardInputIsConverted)
{
    const result r =
        run({.args = {"/mac2dos", at("missing").string()}, .input = "A\rB"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "A\r\nB");
    EXPECT_FALSE(fs::exists(at("missing")));
}

TEST_F(Cli, ConvertsTheShippedSampleIntoItsAmigaText)
{
    const fs::path out = at("amiga.txt");
    const result r =
        run({.args = {"/dos2ami", EXAMPLES_DIR "/dos.txt", out.string()}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, banner);
    EXPECT_EQ(slurp(out), slurp(EXAMPLES_DIR "/amiga.txt"));
}

TEST_F(Cli, LineEndsSpanningReadsAreJoined)
{
    bytes input = "x"; // puts every 16000th byte between CR and LF
    for (int i = 0; i < 30000; ++i)
        input += "\r\n";
    const result r = run({.args = {"/dos2ami"}, .input = input});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "x" + bytes(30000, '\n'));
}

TEST_F(Cli, EmptyInputGivesEmptyOutput)
{
    EXPECT_EQ(run({.args = {"/ami2dos"}}).out, "");
    const fs::path in = at("empty"), out = at("out");
    spit(in, "");
    spit(out, "old contents");
    const result r = run({.args = {"/ami2dos", in.string(), out.string()}});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(fs::exists(out));
    EXPECT_EQ(slurp(out), "");
}

TEST_F(Cli, OneByteInputGivesOneByte)
{
    const result piped = run({.args = {"/dos2ami"}, .input = "A"});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, banner);
    EXPECT_EQ(piped.out, "A");
    const fs::path in = at("in"), out = at("out");
    spit(in, "\x84"); // DOS a-umlaut
    const result named = run({.args = {"/dos2ami", in.string(), out.string()}});
    EXPECT_EQ(named.status, 0);
    EXPECT_EQ(named.err, banner);
    EXPECT_EQ(slurp(out), "\xE4");
}

TEST_F(Cli, NamedOutputIsTruncated)
{
    const fs::path in = at("in"), out = at("out");
    spit(in, "short\n");
    spit(out, bytes(100000, 'z'));
    EXPECT_EQ(run({.args = {"/ami2dos", in.string(), out.string()}}).status, 0);
    EXPECT_EQ(slurp(out), "short\r\n");
}

TEST_F(Cli, NewOutputFileGetsMode0666LessTheUmask)
{
    if (windows_program())
        GTEST_SKIP() << "file modes and the umask are POSIX ones";
    const fs::path in = at("in");
    spit(in, "text\n");
    for (const mode_t mask : {000, 002, 022, 077}) {
        const fs::path out = at("out" + std::to_string(mask));
        const mode_t old = umask(mask); // the program inherits it
        const result r = run({.args = {"/ami2dos", in.string(), out.string()}});
        umask(old);
        EXPECT_EQ(r.status, 0);
        struct stat st = {};
        EXPECT_EQ(stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask)
            << "umask 0" << std::oct << mask;
    }
}

TEST_F(Cli, StreamsAndFilesCarryRawBytes)
{
    // No line-end translation on the way in or out, and 0x1A, the DOS end of
    // file mark, is data like any other byte: on Windows this takes binary
    // mode on every descriptor.
    const bytes eof = "\x1A", tail(20000, 'x');
    struct raw_case {
        const char *mode;
        bytes in, out;
    };
    const raw_case cases[] = {
        {"/mac2dos", "A\rB\nC\r\nD" + eof + "E\r",
         "A\r\nB\nC\r\n\nD" + eof + "E\r\n"},
        {"/ami2dos", eof + "A\nB\r\nC" + eof, eof + "A\r\nB\r\r\nC" + eof},
        {"/dos2ami", "A\r\nB" + eof + "\r\n\n" + tail,
         "A\nB" + eof + "\n\n" + tail},
        {"/ami2mac", "A\nB\r" + eof + tail + "\n",
         "A\rB\r" + eof + tail + "\r"},
    };
    const fs::path in = at("in"), out = at("out");
    for (const auto &c : cases) {
        const result piped = run({.args = {c.mode}, .input = c.in});
        EXPECT_EQ(piped.status, 0) << c.mode;
        EXPECT_EQ(piped.err, banner) << c.mode;
        EXPECT_EQ(piped.out, c.out) << c.mode;

        spit(in, c.in);
        const result named = run({.args = {c.mode, in.string(), out.string()}});
        EXPECT_EQ(named.status, 0) << c.mode;
        EXPECT_EQ(named.err, banner) << c.mode;
        EXPECT_EQ(slurp(out), c.out) << c.mode;
    }
}

TEST_F(Cli, FailuresAreReportedWithTheSystemsText)
{
    const fs::path in = at("in");
    spit(in, "text\n");
    fs::create_directory(at("dir"));
    const std::string missing = at("missing").string(),
                      nodir = at("no/out").string(), dirname = at("dir"),
                      pattern = at("*").string(),
                      through_file = in.string() + "/out",
                      too_long = at(std::string(300, 'n')).string();
    struct fail_case {
        invocation inv;
        bytes err;
        bytes windows_err = {};          // when a Windows program differs
        const char *not_on_windows = {}; // why the case cannot apply there
    };
    const fail_case cases[] = {
        {{.args = {"/dos2ami", missing, at("out").string()}},
         "pembrix: error: Can't open input file '" + missing +
             "': No such file or directory\n"},
        {{.args = {"/dos2ami", dirname, at("out").string()}},
         "pembrix: error: Can't open input file '" + dirname +
             "': Is a directory\n"},
        // The name is taken as given, never expanded into the files it
        // matches.
        {{.args = {"/dos2ami", pattern, at("out").string()}},
         "pembrix: error: Can't open input file '" + pattern +
             "': No such file or directory\n",
         "pembrix: error: Can't open input file '" + pattern +
             "': Invalid argument\n"},
        {{.args = {"/dos2ami", too_long, at("out").string()}},
         "pembrix: error: Can't open input file '" + too_long +
             "': File name too long\n",
         "pembrix: error: Can't open input file '" + too_long +
             "': No such file or directory\n"},
        {{.args = {"/dos2ami", in.string(), nodir}},
         "pembrix: error: Can't open output file '" + nodir +
             "': No such file or directory\n"},
        {{.args = {"/dos2ami", in.string(), through_file}},
         "pembrix: error: Can't open output file '" + through_file +
             "': Not a directory\n",
         "pembrix: error: Can't open output file '" + through_file +
             "': No such file or directory\n"},
        {{.args = {"/dos2ami", in.string(), too_long}},
         "pembrix: error: Can't open output file '" + too_long +
             "': File name too long\n",
         "pembrix: error: Can't open output file '" + too_long +
             "': No such file or directory\n"},
        {{.args = {"/dos2ami", in.string(), dirname}},
         "pembrix: error: Can't open output file '" + dirname +
             "': Is a directory\n"},
        {{.args = {"/dos2ami", in.string(), "/dev/full"}},
         "pembrix: error: Can't write output file '/dev/full': No space left "
         "on device\n"},
        {{.args = {"/ami2dos"}, .input = "text", .stdout_path = "/dev/full"},
         "pembrix: error: Can't write standard output: No space left on "
         "device\n"},
        {{.args = {"/ami2dos"}, .input = "text", .closed = {1}},
         "pembrix: error: Can't write standard output: Bad file descriptor\n"},
        {{.args = {"/ami2dos"}, .closed = {1}},
         "pembrix: error: Can't write standard output: Bad file descriptor\n",
         {},
         "a Windows program finds a missing standard output only by writing "
         "to it; closing it succeeds"},
        // Under wine a directory given as standard input fails to read as a
        // file would.
        {{.args = {"/dos2ami"}, .stdin_path = dirname},
         "pembrix: error: Can't read standard input: Is a directory\n",
         "pembrix: error: Can't read standard input: Invalid argument\n"},
        {{.args = {"/dos2ami"}, .closed = {0}},
         "pembrix: error: Can't read standard input: Bad file descriptor\n",
         "pembrix: error: Can't read standard input: Invalid argument\n"},
    };
    const bool windows = windows_program();
    for (const auto &c : cases) {
        if (windows && c.not_on_windows) {
            std::cout << "Not on Windows: " << c.not_on_windows << '\n';
            continue;
        }
        const bytes &err =
            windows && !c.windows_err.empty() ? c.windows_err : c.err;
        const result r = run(c.inv);
        EXPECT_EQ(r.status, 1) << err;
        EXPECT_EQ(r.err, banner + err);
    }
    EXPECT_FALSE(fs::exists(at("out"))); // not created when input fails
    EXPECT_EQ(slurp(in), "text\n");
    EXPECT_TRUE(fs::is_directory(at("dir")));
}

bytes repeat(const bytes &s, std::size_t times)
{
    bytes r;
    for (std::size_t i = 0; i < times; ++i)
        r += s;
    return r;
}

// 50000 bytes of AMIGA text, three full reads and a short one, and its DOS
// form: easy to write down, and any prefix of it is easy to check.
const bytes lines = repeat("abcd\n", 10000);
const bytes dos_lines = repeat("abcd\r\n", 10000);
// The first two reads, converted.
constexpr std::size_t two_chunks_out = 2 * chunk_size / 5 * 6;

const bytes alloc_driver =
    "pembrix: error: Can't alloc 16000 bytes of memory\n";
const bytes alloc_data = "pembrix: error: Can't alloc 32000 bytes of memory!\n";
const bytes alloc_record = "pembrix: error: Can't alloc " +
                           std::to_string(sizeof(chunk)) +
                           " bytes of memory!\n";

TEST_F(Cli, InjectedIoFailuresStopWithTheSystemsText)
{
    NEEDS_FAULT_LIBRARY();
    const fs::path in = at("in"), out = at("out");
    spit(in, lines);
    const std::string i = in.string(), o = out.string();
    const std::vector<std::string> named = {"/ami2dos", i, o},
                                   streams = {"/ami2dos"};
    const bytes read_in = "pembrix: error: Can't read input file '" + i +
                          "': Input/output error\n",
                read_std =
                    "pembrix: error: Can't read standard input: Input/output "
                    "error\n",
                write_out = "pembrix: error: Can't write output file '" + o +
                            "': Input/output error\n",
                write_std = "pembrix: error: Can't write standard output: "
                            "Input/output error\n";
    struct io_case {
        std::vector<std::string> args;
        std::string fault;
        bytes err;
        std::size_t written; // the output is this much of dos_lines
    };
    const io_case cases[] = {
        {named, "FAULT_READ_AFTER=0", read_in, 0},
        {named, "FAULT_READ_AFTER=40000", read_in, two_chunks_out},
        {streams, "FAULT_READ_AFTER=40000", read_std, two_chunks_out},
        {named, "FAULT_WRITE_AFTER=0", write_out, 0},
        {named, "FAULT_WRITE_AFTER=20000", write_out, 20000},
        {streams, "FAULT_WRITE_AFTER=20000", write_std, 20000},
        {named, "FAULT_CLOSE=1", write_out, dos_lines.size()},
        {streams, "FAULT_CLOSE=1", write_std, dos_lines.size()},
    };
    for (const auto &c : cases) {
        fs::remove(out);
        const bool to_file = c.args.size() > 1;
        const result r = run({.args = c.args,
                              .input = to_file ? "" : lines,
                              .faults = {c.fault}});
        EXPECT_NE(r.faults, "") << c.fault << ": the fault did not strike";
        EXPECT_EQ(r.status, 1) << c.fault;
        EXPECT_EQ(r.err, banner + c.err) << c.fault;
        EXPECT_TRUE(
            same(to_file ? slurp(out) : r.out, dos_lines.substr(0, c.written)))
            << c.fault;
        EXPECT_TRUE(same(slurp(in), lines)) << c.fault;
    }
}

TEST_F(Cli, ShortAndInterruptedTransfersLoseNothing)
{
    NEEDS_FAULT_LIBRARY();
    const fs::path in = at("in"), out = at("out");
    spit(in, lines);
    // A single byte a call is progress too.
    for (const std::vector<std::string> &faults :
         {std::vector<std::string>{"FAULT_SHORT=7", "FAULT_EINTR=1"},
          {"FAULT_SHORT=1"}}) {
        const result named =
            run({.args = {"/ami2dos", in.string(), out.string()},
                 .faults = faults});
        EXPECT_EQ(named.status, 0) << faults[0];
        EXPECT_EQ(named.err, banner) << faults[0];
        EXPECT_TRUE(same(slurp(out), dos_lines)) << faults[0];
        const result streams =
            run({.args = {"/ami2dos"}, .input = lines, .faults = faults});
        EXPECT_EQ(streams.status, 0) << faults[0];
        EXPECT_EQ(streams.err, banner) << faults[0];
        EXPECT_TRUE(same(streams.out, dos_lines)) << faults[0];
    }
}

// Output is collected into blocks: sizes around a block and a multiple of
// one, in a mode that grows the text and one that shrinks it.
TEST_F(Cli, OutputAroundBlockBoundariesIsWhole)
{
    struct mode_case {
        const char *mode;
        bytes in_line, out_line; // out_line.size() is 2 or 3
    };
    const mode_case modes[] = {{"/ami2dos", "a\n", "a\r\n"},
                               {"/dos2ami", "a\r\n", "a\n"}};
    const fs::path in = at("in"), out = at("out");
    for (const auto &m : modes) {
        for (const std::size_t size :
             {block - 1, block, block + 1, 3 * block - 1, 3 * block,
              3 * block + 1}) {
            // Whole lines, then plain letters up to the size.
            const std::size_t n = size / m.out_line.size();
            const std::size_t rest = size - n * m.out_line.size();
            const bytes tail(rest, 'b');
            spit(in, repeat(m.in_line, n) + tail);
            const bytes want = repeat(m.out_line, n) + tail;
            const result named =
                run({.args = {m.mode, in.string(), out.string()}});
            EXPECT_EQ(named.status, 0) << m.mode << " " << size;
            EXPECT_TRUE(same(slurp(out), want)) << m.mode << " " << size;
            const result piped =
                run({.args = {m.mode}, .input = repeat(m.in_line, n) + tail});
            EXPECT_EQ(piped.status, 0) << m.mode << " " << size;
            EXPECT_TRUE(same(piped.out, want)) << m.mode << " " << size;
        }
    }
}

// A failed write stops the run with the output holding exactly what was
// taken, whether it fails inside a block or in the last, partial one.
TEST_F(Cli, WriteFailuresAroundBlocksKeepWhatWasTaken)
{
    NEEDS_FAULT_LIBRARY();
    const bytes text = repeat("abcd\n", (2 * block + 1000) / 6 + 1);
    const bytes want = repeat("abcd\r\n", (2 * block + 1000) / 6 + 1);
    const fs::path in = at("in"), out = at("out");
    spit(in, text);
    const std::string o = out.string();
    for (const std::size_t taken :
         {std::size_t{1}, block - 1, block, block + block / 2, 2 * block + 1,
          want.size() - 1}) {
        const result r =
            run({.args = {"/ami2dos", in.string(), o},
                 .faults = {"FAULT_WRITE_AFTER=" + std::to_string(taken)}});
        EXPECT_NE(r.faults, "") << taken << ": the fault did not strike";
        EXPECT_EQ(r.status, 1) << taken;
        EXPECT_EQ(r.err, banner + "pembrix: error: Can't write output file '" +
                             o + "': Input/output error\n")
            << taken;
        EXPECT_TRUE(same(slurp(out), want.substr(0, taken))) << taken;
    }
}

TEST_F(Cli, AllocationFailuresEndWithStatusOne)
{
    NEEDS_FAULT_LIBRARY();
    const fs::path in = at("in"), out = at("out");
    spit(in, lines);
    struct alloc_case {
        std::size_t size;
        const char *mode;
        bytes err;
    };
    const alloc_case cases[] = {
        {chunk_size, "/dos2ami", alloc_driver},
        {chunk_size, "/ami2dos", alloc_driver},
        {grown_size, "/ami2dos", alloc_data},
        {grown_size, "/mac2dos", alloc_data},
        {sizeof(chunk), "/ami2dos", alloc_record},
        {sizeof(chunk), "/mac2dos", alloc_record},
    };
    for (const auto &c : cases) {
        spit(out, "old contents");
        const result r =
            run({.args = {c.mode, in.string(), out.string()},
                 .faults = {"FAULT_MALLOC_SIZE=" + std::to_string(c.size)}});
        EXPECT_EQ(r.status, 1) << c.mode << " " << c.size;
        EXPECT_EQ(r.err, banner + c.err);
        EXPECT_EQ(slurp(out), "");
        EXPECT_TRUE(same(slurp(in), lines));
    }
}

// Whichever allocation fails, also while another failure is being reported,
// the run goes on as if it had not (one the program can do without) or stops
// with an allocation message and status 1: no crash, no other message.
TEST_F(Cli, EveryAllocationCanFail)
{
    NEEDS_FAULT_LIBRARY();
    const fs::path in = at("in"), out = at("out");
    spit(in, lines);
    const std::vector<std::string> named = {"/ami2dos", in.string(),
                                            out.string()};
    struct scenario {
        invocation inv;
        int status;
        bytes err;
    };
    const scenario scenarios[] = {
        {{.args = named}, 0, ""},
        {{.args = named, .faults = {"FAULT_READ_AFTER=40000"}},
         1,
         "pembrix: error: Can't read input file '" + in.string() +
             "': Input/output error\n"},
        {{.args = {"/ami2dos"}, .input = lines, .closed = {1}},
         1,
         "pembrix: error: Can't write standard output: Bad file "
         "descriptor\n"},
    };
    std::set<bytes> seen; // the allocation messages met
    for (const auto &s : scenarios) {
        for (int n = 1;; ++n) {
            ASSERT_LT(n, 100) << "allocations never stop";
            invocation inv = s.inv;
            inv.faults.push_back("FAULT_MALLOC_NTH=" + std::to_string(n));
            const result r = run(inv);
            EXPECT_TRUE(same(slurp(in), lines));
            if (r.faults.find("malloc") == bytes::npos) {
                // Fewer than n allocations: the run as it is without faults.
                EXPECT_EQ(r.status, s.status) << s.err;
                EXPECT_EQ(r.err, banner + s.err);
                break;
            }
            const bool unharmed =
                r.status == s.status && r.err == banner + s.err;
            const bool reported =
                r.status == 1 && (r.err == banner + alloc_driver ||
                                  r.err == banner + alloc_data ||
                                  r.err == banner + alloc_record);
            if (reported)
                seen.insert(r.err);
            EXPECT_TRUE(unharmed || reported)
                << "allocation " << n << " failing (" << r.faults
                << "): status " << r.status << ", " << r.err;
            if (inv.args.size() > 1) {
                const bytes written = slurp(out);
                EXPECT_TRUE(r.status == 0 ? written == dos_lines
                                          : dos_lines.starts_with(written))
                    << "allocation " << n;
            }
        }
    }
    EXPECT_EQ(seen.size(), 3u) << "not every allocation site was reached";
}
TEST_F(Cli, RefusesToWriteOverItsInput)
{
    const bytes text = "line one\r\nline two\r\n";
    const fs::path in = at("in");
    spit(in, text);
    fs::create_hard_link(in, at("hard"));
    fs::create_symlink(in, at("soft"));
    fs::create_symlink(at("soft"), at("softer"));
    fs::create_directory_symlink(dir, at("again"));
    fs::create_directory(at("sub"));
    struct alias_case {
        std::string input, output;
        bool linux_names = false; // names that only Linux has
    };
    const std::string i = in.string();
    const alias_case cases[] = {
        {i, i},
        {i, at("hard")},
        {i, at("soft")},
        {i, at("softer")},
        {i, at("again/in")},
        {i, at("sub/../in")},
        {i, fs::path(".") / in},
        {i, "/dev/stdin", true}, // standard input is the file too
        {i, "/proc/self/fd/0", true},
        {at("soft"), at("hard")},
        {"/dev/stdin", i, true},
    };
    for (const auto &c : cases) {
        if (c.linux_names && windows_program())
            continue;
        const result r =
            run({.args = {"/dos2ami", c.input, c.output}, .stdin_path = i});
        EXPECT_EQ(r.status, 1) << c.output;
        EXPECT_EQ(r.err, banner + "pembrix: error: Input file '" + c.input +
                             "' and output file '" + c.output +
                             "' are the same file\n");
        EXPECT_TRUE(same(slurp(in), text)) << c.output;
    }
}

// The exit status of a command run as it is, without the launcher.
int status_of(std::vector<std::string> words)
{
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ))
        return 127;
    return child::wait_for(pid).status;
}

// Words that start a command as a user who can read the file but not write
// it: none when the tests' own user cannot, else setpriv or runuser to
// nobody. Empty, with the reason in why_not, when there is no such way.
std::vector<std::string> reader_only(const fs::path &file, std::string &why_not)
{
    const std::vector<std::string> check = {
        "sh", "-c", "test -r \"$0\" && ! test -w \"$0\"", file.string()};
    std::vector<std::vector<std::string>> ways = {{}};
    if (const passwd *pw = getpwnam("nobody")) {
        const std::string uid = std::to_string(pw->pw_uid),
                          gid = std::to_string(pw->pw_gid);
        ways.push_back({"setpriv", "--reuid=" + uid, "--regid=" + gid,
                        "--clear-groups", "--"});
        ways.push_back({"runuser", "-u", pw->pw_name, "--"});
    }
    for (const auto &way : ways) {
        std::vector<std::string> words = way;
        words.insert(words.end(), check.begin(), check.end());
        if (status_of(words) == 0)
            return way;
    }
    why_not = "a read-only file is writable here, and neither setpriv nor "
              "runuser can start a program as nobody";
    return {};
}

TEST_F(Cli, RefusesTheSameNameBeforeOpeningForWriting)
{
    if (windows_program())
        GTEST_SKIP() << "starting a program as another user is a POSIX matter";
    const bytes text = "line one\r\nline two\r\n";
    const fs::path ro = at("ro");
    spit(ro, text);
    fs::create_symlink(ro, at("link"));
    fs::permissions(ro, fs::perms::owner_read | fs::perms::group_read |
                            fs::perms::others_read);
    fs::permissions(dir, fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
    std::string why_not;
    const std::vector<std::string> as = reader_only(ro, why_not);
    if (!why_not.empty())
        GTEST_SKIP() << why_not;
    // Opening the output first would fail: "Permission denied".
    for (const std::string &out : {ro.string(), at("link").string()}) {
        const result r =
            run({.args = {"/dos2ami", ro.string(), out}, .as = as});
        EXPECT_EQ(r.status, 1) << out;
        EXPECT_EQ(r.err, banner + "pembrix: error: Input file '" + ro.string() +
                             "' and output file '" + out +
                             "' are the same file\n");
        EXPECT_TRUE(same(slurp(ro), text)) << out;
    }
}

TEST_F(Cli, RefusesAnOutputNameReplacedByALinkToTheInput)
{
    NEEDS_FAULT_LIBRARY();
    const bytes text = "line one\r\nline two\r\n";
    const fs::path in = at("in"), out = at("out");
    spit(in, text);
    spit(out, "old contents");
    // Between the look at the name and the open, out becomes a link to in.
    const result r = run({.args = {"/dos2ami", in.string(), out.string()},
                          .faults = {"FAULT_LINK_AT_OPEN=" + in.string()}});
    EXPECT_NE(r.faults, "") << "the fault did not strike";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, banner + "pembrix: error: Input file '" + in.string() +
                         "' and output file '" + out.string() +
                         "' are the same file\n");
    EXPECT_TRUE(same(slurp(in), text));
}

TEST_F(Cli, RefusesStandardStreamsThatAreTheSameFile)
{
    if (windows_program())
        GTEST_SKIP() << "wine cannot say which file an inherited standard "
                        "handle is (GetFileInformationByHandle fails)";
    const bytes text = "line one\r\nline two\r\n";
    const fs::path in = at("in");
    struct stream_case {
        int flags;
        bytes left;                  // what the file holds afterwards
        bool not_under_wine = false; // wine hides what an appending handle is
    };
    const stream_case cases[] = {
        {O_WRONLY | O_APPEND, text, true}, // pembrix < f >> f
        {O_RDWR, text},                    // pembrix < f 1<> f
        {O_WRONLY | O_TRUNC, ""}, // pembrix < f > f: the shell emptied it
    };
    for (const auto &c : cases) {
        if (c.not_under_wine && windows_program())
            continue;
        spit(in, text);
        const result r = run({.args = {"/dos2ami"},
                              .stdin_path = in,
                              .stdout_path = in,
                              .stdout_flags = c.flags});
        EXPECT_EQ(r.status, 1) << c.flags;
        EXPECT_EQ(r.err, banner + "pembrix: error: Standard input and "
                                  "standard output are the same file\n");
        EXPECT_TRUE(same(slurp(in), c.left)) << c.flags;
    }
    // The same device both ways, like a terminal, is no such case.
    const result r = run({.args = {"/dos2ami"},
                          .stdin_path = "/dev/null",
                          .stdout_path = "/dev/null"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, banner);
}

TEST_F(Cli, NamedFilesNeverTakeTheStandardDescriptors)
{
    if (windows_program())
        GTEST_SKIP() << "descriptors 0 to 2 are POSIX ones; wine needs its own";
    const bytes text = "line one\nline two\n";
    const fs::path in = at("in"), out = at("out");
    spit(in, text);
    // The output would be descriptor 2, and the refusal written into it.
    EXPECT_EQ(
        run({.args = {"/ami2dos", in.string(), in.string()}, .closed = {0, 2}})
            .status,
        1);
    EXPECT_TRUE(same(slurp(in), text));
    EXPECT_EQ(run({.args = {"/ami2dos", in.string(), out.string()},
                   .closed = {0, 1, 2}})
                  .status,
              0);
    EXPECT_EQ(slurp(out), "line one\r\nline two\r\n");
}

TEST_F(Cli, AReadFailureMessageNeverLandsInTheOutputFile)
{
    NEEDS_FAULT_LIBRARY();
    const fs::path in = at("in"), out = at("out");
    spit(in, "line one\nline two\n");
    // The message goes to descriptor 2, so it would land in the output if the
    // output took 2: with 0 and 2 closed, when neither named file is moved
    // above 2 (the input takes 0); with 2 closed, when the input is moved but
    // the output is not; with 1 and 2 closed, when neither is.
    struct closed_case {
        std::vector<int> closed;
        const char *which;
    };
    const closed_case cases[] = {{{0, 2}, "0 and 2 closed"},
                                 {{2}, "2 closed"},
                                 {{1, 2}, "1 and 2 closed"}};
    for (const auto &c : cases) {
        fs::remove(out);
        const result r = run({.args = {"/ami2dos", in.string(), out.string()},
                              .closed = c.closed,
                              .faults = {"FAULT_READ_AFTER=0"}});
        EXPECT_NE(r.faults, "") << c.which << ": no read failed";
        EXPECT_EQ(r.status, 1) << c.which;
        EXPECT_EQ(slurp(out), "") << c.which;
    }
}

// Writes data to fd, over and over for ever or just once, until the reader
// goes away.
void feed(int fd, const bytes &data, bool forever, std::size_t piece)
{
    do {
        if (!child::write_all(fd, data.data(), data.size(), piece))
            return;
    } while (forever);
}

// Reads from fd until it ends or limit bytes have come.
bytes drain(int fd, std::size_t limit = bytes::npos)
{
    bytes got;
    char buf[65536];
    while (got.size() < limit) {
        const auto n = read(fd, buf, std::min(sizeof buf, limit - got.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

// A program between two pipes: the test feeds one and drains the other.
struct piped {
    int to = -1, from = -1; // our ends
    pid_t pid = -1;

    piped(const std::vector<std::string> &args, int err, bool ignore_sigpipe,
          bool nonblocking)
    {
        int in[2], out[2];
        EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        if (nonblocking) {
            fcntl(in[0], F_SETFL, O_NONBLOCK);
            fcntl(out[1], F_SETFL, O_NONBLOCK);
#ifdef F_SETPIPE_SZ
            fcntl(out[1], F_SETPIPE_SZ, 4096); // so that it fills up
#endif
        }
        pid = child::spawn(args, {.in = in[0],
                                  .out = out[1],
                                  .err = err,
                                  .ignore_sigpipe = ignore_sigpipe});
        close(in[0]);
        close(out[1]);
        to = in[1];
        from = out[0];
    }
};

TEST_F(Cli, AReaderThatStopsEndsTheProgramQuietly)
{
    if (windows_program())
        GTEST_SKIP() << "SIGPIPE is a POSIX signal";
    std::signal(SIGPIPE, SIG_IGN); // our own feeding sees EPIPE instead
    for (const bool ignored : {false, true}) {
        const fs::path err = at(".stderr");
        const int errfd =
            open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        piped p({"/ami2dos"}, errfd, ignored, false);
        close(errfd);
        // Endless input: only the reader going away can end the program.
        std::thread feeder(feed, p.to, "line\n", true, 65536);
        const bytes head = drain(p.from, 100); // pembrix ... | head -c 100
        close(p.from);
        const child::ended e = child::wait_for(p.pid);
        feeder.join();
        close(p.to);
        EXPECT_EQ(head, repeat("line\r\n", 17).substr(0, 100));
        // Killed by SIGPIPE as a filter should be; when the signal is
        // ignored, status 1 without a message: the output was cut short,
        // but nothing was wrong with the data.
        EXPECT_EQ(e.status, ignored ? 1 : 128 + SIGPIPE) << ignored;
        EXPECT_EQ(slurp(err), banner) << ignored;
    }
}

TEST_F(Cli, NonBlockingStandardStreamsLoseNothing)
{
    if (windows_program())
        GTEST_SKIP() << "non-blocking pipes are POSIX ones";
    const fs::path err = at(".stderr");
    const int errfd =
        open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    piped p({"/ami2dos"}, errfd, false, true);
    close(errfd);
    // Small pieces, so that the program finds its input empty now and then.
    std::thread feeder([&] {
        feed(p.to, lines, false, 1000);
        close(p.to);
    });
    const bytes got = drain(p.from);
    close(p.from);
    feeder.join();
    EXPECT_EQ(child::wait_for(p.pid).status, 0);
    EXPECT_TRUE(same(got, dos_lines));
    EXPECT_EQ(slurp(err), banner);
}

// A pseudo-terminal, as a user's: our end is master, the program's slave.
struct terminal {
    int master = -1, slave = -1;

    // Raw: the line discipline passes every byte as it is. Otherwise lines
    // are edited and Ctrl-D ends the input, without echo.
    explicit terminal(bool raw)
    {
        EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios t;
        tcgetattr(slave, &t);
        if (raw)
            cfmakeraw(&t);
        else
            t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(slave, TCSANOW, &t);
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
    }
    ~terminal()
    {
        close(master);
        if (slave >= 0)
            close(slave);
    }
};

// Reads until n bytes have come, or none for a long while: a program that
// never writes fails the test instead of hanging it.
bytes read_terminal(int fd, std::size_t n)
{
    bytes got;
    char buf[4096];
    pollfd p = {fd, POLLIN, 0};
    while (got.size() < n && poll(&p, 1, 30000) == 1) {
        const auto r = read(fd, buf, std::min(sizeof buf, n - got.size()));
        if (r <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
}

// The status, or -1 if the program has not ended within a long while; it is
// then killed.
int wait_a_while(pid_t pid)
{
    for (int i = 0; i < 3000; ++i) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status)
                                     : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    child::wait_for(pid);
    return -1;
}

TEST_F(Cli, ATerminalSeesEachChunkBeforeTheInputEnds)
{
    if (windows_program())
        GTEST_SKIP() << "pseudo-terminals are POSIX ones";
    terminal tty(true);
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    const pid_t pid =
        child::spawn({"/ami2dos"}, {.in = in[0], .out = tty.slave});
    close(in[0]);
    close(std::exchange(tty.slave, -1));
    // One whole chunk, and the input still open.
    const bytes first = repeat("ab\n", chunk_size / 3) + "c";
    ASSERT_TRUE(child::write_all(in[1], first.data(), first.size()));
    const bytes want = repeat("ab\r\n", chunk_size / 3) + "c";
    EXPECT_TRUE(same(read_terminal(tty.master, want.size()), want));
    ASSERT_TRUE(child::write_all(in[1], "d\n", 2));
    close(in[1]);
    EXPECT_EQ(read_terminal(tty.master, 3), "d\r\n");
    EXPECT_EQ(wait_a_while(pid), 0);
}

// pembrix /ami2dos > f, two lines typed, Ctrl-D: that is the whole input.
TEST_F(Cli, EndOfInputAtATerminalIsFinal)
{
    if (windows_program())
        GTEST_SKIP() << "pseudo-terminals are POSIX ones";
    terminal tty(false);
    const fs::path out = at("out");
    const int outfd =
        open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid =
        child::spawn({"/ami2dos"}, {.in = tty.slave, .out = outfd});
    close(outfd);
    const bytes typed = "one\ntwo\n\x04typed after the end\n\x04";
    ASSERT_TRUE(child::write_all(tty.master, typed.data(), typed.size()));
    EXPECT_EQ(wait_a_while(pid), 0);
    EXPECT_EQ(slurp(out), "one\r\ntwo\r\n");
}

TEST_F(Cli, AFifoConvertsLikeAFile)
{
    if (windows_program())
        GTEST_SKIP() << "FIFOs are POSIX ones";
    const fs::path fifo = at("fifo"), out = at("out");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        feed(fd, lines, false, 1000);
        close(fd);
    });
    const result r = run({.args = {"/ami2dos", fifo.string(), out.string()}});
    writer.join();
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(same(slurp(out), dos_lines));
}

} // namespace
