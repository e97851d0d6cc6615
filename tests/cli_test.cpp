// The program as a user runs it: arguments, streams, files and exit status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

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

// The program, and what runs it: PEMBRIX_TEST_LAUNCHER (words split on
// blanks, such as an emulator or valgrind) and PEMBRIX_TEST_EXE replace the
// defaults.
std::vector<std::string> launcher()
{
    std::vector<std::string> words;
    if (const char *l = std::getenv("PEMBRIX_TEST_LAUNCHER")) {
        std::istringstream in(l);
        for (std::string w; in >> w;)
            words.push_back(w);
    }
    const char *exe = std::getenv("PEMBRIX_TEST_EXE");
    words.emplace_back(exe ? exe : PEMBRIX_EXE);
    return words;
}

// A Windows program (PEMBRIX_TEST_EXE naming a .exe, run under wine) may end
// its messages with CR LF, the platform's line end; its data streams carry raw
// bytes as everywhere else.
bool windows_program()
{
    const std::string exe = launcher().back();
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
};

struct invocation {
    std::vector<std::string> args = {};
    bytes input = {};             // standard input, unless stdin_path is set
    std::string stdin_path = {};  // e.g. a directory
    std::string stdout_path = {}; // e.g. /dev/full; captured when empty
    bool close_stdout = false;
    std::vector<std::string> env = {};
};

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
                       err = at(".stderr");
        spit(in, inv.input);
        std::vector<std::string> args = launcher();
        args.insert(args.end(), inv.args.begin(), inv.args.end());
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env;
        for (char **e = environ; *e; ++e)
            env.emplace_back(*e);
        env.insert(env.end(), inv.env.begin(), inv.env.end());
        std::vector<char *> envp;
        for (auto &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        const std::string in_name =
            inv.stdin_path.empty() ? in.string() : inv.stdin_path;
        const std::string out_name =
            inv.stdout_path.empty() ? out.string() : inv.stdout_path;
        const pid_t pid = fork();
        if (pid == 0) {
            int fd0 = open(in_name.c_str(), O_RDONLY);
            int fd1 =
                open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int fd2 = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd0 < 0 || fd1 < 0 || fd2 < 0)
                _exit(127);
            dup2(fd0, 0);
            dup2(fd1, 1);
            dup2(fd2, 2);
            if (inv.close_stdout)
                close(1);
            execvpe(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        result r;
        r.status =
            WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = inv.stdout_path.empty() ? slurp(out) : "";
        r.err = slurp(err);
        if (windows_program())
            r.err = lf_line_ends(r.err);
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

TEST_F(Cli, NamedOutputIsTruncated)
{
    const fs::path in = at("in"), out = at("out");
    spit(in, "short\n");
    spit(out, bytes(100000, 'z'));
    EXPECT_EQ(run({.args = {"/ami2dos", in.string(), out.string()}}).status, 0);
    EXPECT_EQ(slurp(out), "short\r\n");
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
                      pattern = at("*").string();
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
        {{.args = {"/dos2ami", in.string(), nodir}},
         "pembrix: error: Can't open output file '" + nodir +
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
        {{.args = {"/ami2dos"}, .input = "text", .close_stdout = true},
         "pembrix: error: Can't write standard output: Bad file descriptor\n"},
        {{.args = {"/ami2dos"}, .close_stdout = true},
         "pembrix: error: Can't write standard output: Bad file descriptor\n",
         {},
         "a Windows program finds a missing standard output only by writing "
         "to it; closing it succeeds"},
        // Under wine a directory given as standard input fails to read as a
        // file would.
        {{.args = {"/dos2ami"}, .stdin_path = dirname},
         "pembrix: error: Can't read standard input: Is a directory\n",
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

TEST_F(Cli, RefusesToWriteOverItsInput)
{
    const bytes text = "line one\r\nline two\r\n";
    const fs::path in = at("in");
    spit(in, text);
    fs::create_hard_link(in, at("hard"));
    fs::create_symlink(in, at("soft"));
    fs::create_directory(at("sub"));
    for (const fs::path &alias :
         {in, at("hard"), at("soft"), at("sub/../in"), fs::path(".") / in}) {
        const result r =
            run({.args = {"/dos2ami", in.string(), alias.string()}});
        EXPECT_EQ(r.status, 1) << alias;
        EXPECT_EQ(r.err, banner + "pembrix: error: Input file '" + in.string() +
                             "' and output file '" + alias.string() +
                             "' are the same file\n");
        EXPECT_EQ(slurp(in), text) << alias;
    }
}

#ifdef FAILALLOC_LIB
TEST_F(Cli, AllocationFailuresEndWithStatusOne)
{
    if (std::getenv("PEMBRIX_TEST_LAUNCHER"))
        GTEST_SKIP()
            << "the preloaded allocator needs the program run directly";
    struct alloc_case {
        const char *size;
        const char *mode;
        bytes err;
    };
    const alloc_case cases[] = {
        {"16000", "/dos2ami",
         "pembrix: error: Can't alloc 16000 bytes of memory\n"},
        {"32000", "/ami2dos",
         "pembrix: error: Can't alloc 32000 bytes of memory!\n"},
        {"16", "/mac2dos", "pembrix: error: Can't alloc 16 bytes of memory!\n"},
    };
    for (const auto &c : cases) {
        const result r =
            run({.args = {c.mode},
                 .input = "text\n",
                 .env = {"LD_PRELOAD=" FAILALLOC_LIB,
                         std::string("FAILALLOC_SIZE=") + c.size}});
        EXPECT_EQ(r.status, 1) << c.size;
        EXPECT_EQ(r.err, banner + c.err);
        EXPECT_EQ(r.out, "");
    }
}
#endif

} // namespace
