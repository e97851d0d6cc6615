// Named input and output files: what is written, the new file's mode, and
// the names that lead back to the input.
#include "cli.h"

#include <ios>
#include <linux/loop.h>
#include <pwd.h>
#include <spawn.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "child.h"

namespace {
using namespace cli;

TEST_F(Cli, ConvertsTheShippedSampleIntoItsAmigaText)
{
    const fs::path out = at("amiga.txt");
    const result r =
        run({.args = {"/dos2ami", EXAMPLES_DIR "/dos.txt", out.string()}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, banner);
    EXPECT_EQ(slurp(out), slurp(EXAMPLES_DIR "/amiga.txt"));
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
    // An emulator run as nobody opens the program as a file, which fails
    // without a word where its folder is closed to others (a clone in /root).
    if (!as.empty() && run({.as = as}).err != banner + usage)
        GTEST_SKIP() << "the program cannot be started as nobody: its folder, "
                        "or what runs it, is not open to others";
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

// A loop device of a number of its own, far above those that losetup -f
// hands out first, so that the tests that attach loop devices meanwhile
// leave it alone; removed when the test ends.
struct spare_loop {
    int n = -1;
    bool added = false;
    spare_loop()
    {
        const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (control < 0)
            return;
        for (int i = 0; i < 100 && n < 0; ++i) {
            n = ioctl(control, LOOP_CTL_ADD, 4000 + (getpid() + i) % 4000);
            added = n >= 0;
        }
        if (n < 0) // as before: whichever is free
            n = ioctl(control, LOOP_CTL_GET_FREE);
        close(control);
    }
    ~spare_loop()
    {
        const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (added && control >= 0)
            ioctl(control, LOOP_CTL_REMOVE, n);
        if (control >= 0)
            close(control);
    }
};

// Two new nodes for one free loop device, or none where that takes a root
// that may make device nodes. A loop device with no file behind it reads as
// empty and takes no writes, so that a refusal that fails harms nothing.
std::vector<fs::path> block_device_pair(const fs::path &dir,
                                        const spare_loop &loop)
{
    std::vector<fs::path> nodes = {dir / "disk", dir / "disk-again"};
    for (const fs::path &p : nodes)
        if (loop.n < 0 ||
            mknod(p.c_str(), S_IFBLK | 0600, makedev(7, loop.n)) != 0)
            return {};
    return nodes;
}

TEST_F(Cli, RefusesWhereverWritingWouldReachTheInput)
{
    if (windows_program())
        GTEST_SKIP() << "FIFOs and device nodes are POSIX ones";
    const bytes text = "line one\r\nline two\r\n";
    const std::string f = at("f").string(), hard = at("hard").string(),
                      soft = at("soft").string(), fifo = at("fifo").string();
    spit(f, text);
    fs::create_hard_link(f, hard);
    fs::create_symlink(f, soft);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const spare_loop loop;
    const std::vector<fs::path> disks = block_device_pair(dir, loop);
    const std::string disk = disks.empty() ? "" : disks[0].string(),
                      disk_again = disks.empty() ? "" : disks[1].string();

    constexpr int append = O_WRONLY | O_APPEND, rw = O_RDWR;
    struct kind_case {
        const char *kind;
        std::vector<std::string> names; // after the switch
        std::string in_path, out_path;  // the standard streams
        int in_flags, out_flags;        // how the shell opened them
        bool refused;
    };
    const kind_case cases[] = {
        {"regular file", {f}, "", f, 0, append, true},
        {"hard link", {hard}, "", f, 0, append, true},
        {"symbolic link", {soft}, "", hard, 0, append, true},
        {"regular file as -", {"-"}, f, f, O_RDONLY, append, true},
        {"FIFO by name", {fifo, fifo}, "", "", 0, 0, true},
        {"FIFO and standard output", {fifo}, "", fifo, 0, rw, true},
        {"FIFO both ways", {}, fifo, fifo, rw, O_WRONLY, true},
        {"block devices by name", {disk, disk_again}, "", "", 0, 0, true},
        {"block device and standard output",
         {disk},
         "",
         disk_again,
         0,
         rw,
         true},
        {"block devices both ways", {}, disk, disk_again, O_RDONLY, rw, true},
        {"character device by name",
         {"/dev/null", "/dev/null"},
         "",
         "",
         0,
         0,
         false},
        {"character device and standard output",
         {"/dev/null"},
         "",
         "/dev/null",
         0,
         O_WRONLY,
         false},
        {"character device both ways",
         {},
         "/dev/null",
         "/dev/null",
         O_RDONLY,
         O_WRONLY,
         false},
    };
    for (const auto &c : cases) {
        if (std::string(c.kind).starts_with("block") && disks.empty())
            continue; // said below
        invocation inv{.args = {"/dos2ami"}};
        inv.args.insert(inv.args.end(), c.names.begin(), c.names.end());
        if (!c.in_path.empty()) {
            inv.stdin_path = c.in_path;
            inv.stdin_flags = c.in_flags;
        }
        if (!c.out_path.empty()) {
            inv.stdout_path = c.out_path;
            inv.stdout_flags = c.out_flags;
        }
        const std::string &in =
            c.names.empty() || c.names[0] == "-" ? "" : c.names[0];
        const bytes refusal =
            in.empty() ? "pembrix: error: Standard input and standard output "
                         "are the same file\n"
            : c.names.size() == 2
                ? "pembrix: error: Input file '" + in + "' and output file '" +
                      c.names[1] + "' are the same file\n"
                : "pembrix: error: Input file '" + in +
                      "' and standard output are the same file\n";
        const result r = run(inv);
        EXPECT_EQ(r.status, c.refused ? 1 : 0) << c.kind;
        EXPECT_EQ(r.err, banner + (c.refused ? refusal : "")) << c.kind;
        EXPECT_TRUE(same(slurp(f), text)) << c.kind;
    }

    if (disks.empty())
        GTEST_SKIP() << "block devices untested: no root to make device nodes";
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

// "-" is standard input as the input name and standard output as the output
// name, in either form; a file named so is reached through a path, as ./-.
// The streams it stands for are checked against the other file as names
// are.
TEST_F(Cli, ADashIsAStandardStreamInEitherForm)
{
    const fs::path in = at("in"), out = at("out"), dash = at("-");
    const std::string i = in.string(), o = out.string(), d = dash.string();
    struct dash_case {
        std::vector<std::string> names; // after the switch
        std::string in_path, out_path;  // the standard streams, when set
        int status;
        bytes out, err; // standard output, standard error after the banner
        fs::path written = {}; // the file the output went to, if any
        bytes file = {};       // what it holds then
    };
    const bytes same = " are the same file\n";
    const dash_case cases[] = {
        {{"-", o}, "", "", 0, "", "", out, "C\r\nD"},
        {{i, "-"}, "", "", 0, "A\r\nB", ""},
        {{"-", "-"}, "", "", 0, "C\r\nD", ""},
        {{"-"}, "", "", 0, "C\r\nD", ""},
        {{d, o}, "", "", 0, "", "", out, "E\r\nF"},
        {{i, d}, "", "", 0, "", "", dash, "A\r\nB"},
        // pembrix /mac2dos in - >> in, and the like.
        {{i, "-"},
         "",
         i,
         1,
         "",
         "pembrix: error: Input file '" + i + "' and standard output" + same,
         in,
         "A\rB"},
        {{"-", i},
         i,
         "",
         1,
         "",
         "pembrix: error: Standard input and output file '" + i + "'" + same,
         in,
         "A\rB"},
        {{"-", "-"},
         i,
         i,
         1,
         "",
         "pembrix: error: Standard input and standard output" + same,
         in,
         "A\rB"},
    };
    for (const auto &c : cases) {
        // wine cannot say which file an inherited standard handle is.
        if (c.status == 1 && windows_program())
            continue;
        spit(in, "A\rB");
        spit(dash, "E\rF");
        fs::remove(out);
        invocation inv{.args = {"/mac2dos"}, .input = "C\rD"};
        inv.args.insert(inv.args.end(), c.names.begin(), c.names.end());
        if (!c.in_path.empty())
            inv.stdin_path = c.in_path;
        if (!c.out_path.empty()) {
            inv.stdout_path = c.out_path;
            inv.stdout_flags = O_WRONLY | O_APPEND;
        }
        std::string what;
        for (const std::string &n : c.names)
            what += n + " ";
        const result r = run(inv);
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_EQ(r.err, banner + c.err) << what;
        if (!c.written.empty()) {
            EXPECT_EQ(slurp(c.written), c.file) << what;
        }
        if (c.written != out) {
            EXPECT_FALSE(fs::exists(out)) << what;
        }
        // Not a file of that name where the program runs.
        EXPECT_FALSE(fs::exists("-")) << what;
    }
}

// Standard error that leads into the input: every message, the banner too,
// would be written into what is read, so nothing is written at all.
TEST_F(Cli, WritesNothingWhenStandardErrorLeadsIntoTheInput)
{
    if (windows_program())
        GTEST_SKIP() << "wine cannot say which file an inherited standard "
                        "handle is (GetFileInformationByHandle fails)";
    const bytes text = "line one\r\nline two\r\n";
    const fs::path f = at("f"), hard = at("hard"), out = at("out"),
                   other = at("other");
    const std::string i = f.string(), o = out.string();
    // The program as the shell starts it with 2>> name, or 2<> name.
    auto err_into = [](const std::string &how, const fs::path &name) {
        return std::vector<std::string>{
            "sh", "-c", "exec \"$@\" 2" + how + " \"$0\"", name.string()};
    };
    struct err_case {
        std::vector<std::string> args;
        std::string redirect;
        fs::path err;             // where standard error leads
        std::string in_path = {}; // standard input, when set
        bool refused = true;
    };
    const err_case cases[] = {
        {{"/dos2ami", i, o}, ">>", f},
        {{"/dos2ami", i, o}, "<>", f}, // over its first bytes
        {{"/dos2ami", i, o}, ">>", hard},
        {{"/dos2ami", i}, ">>", f},
        {{"/dos2ami", "-", o}, ">>", f, i},
        {{"/dos2ami"}, ">>", f, i},
        // Nothing would be read, but the name is that of the input: the
        // usage screen would go into it.
        {{"/dos2amix", i, o}, ">>", f},
        {{"/dos2ami", i, o, "extra"}, ">>", f},
        {{"/dos2ami", i, o, "extra", "more"}, ">>", f},
        {{}, ">>", f, i},
        // Elsewhere, as usual.
        {{"/dos2ami", i, o}, ">>", other, "", false},
        {{"/dos2ami"}, ">>", other, "", false},
    };
    for (const auto &c : cases) {
        spit(f, text);
        fs::remove(hard);
        fs::create_hard_link(f, hard);
        fs::remove(out);
        fs::remove(other);
        std::string what = "2" + c.redirect + " " + c.err.string();
        for (const std::string &a : c.args)
            what += " " + a;
        invocation inv{.args = c.args, .as = err_into(c.redirect, c.err)};
        if (!c.in_path.empty())
            inv.stdin_path = c.in_path;
        const result r = run(inv);
        EXPECT_EQ(r.status, c.refused ? 1 : 0) << what;
        EXPECT_TRUE(same(slurp(f), text)) << what;
        if (c.refused) {
            EXPECT_EQ(r.out, "") << what;
            EXPECT_FALSE(fs::exists(out)) << what;
        } else {
            EXPECT_EQ(slurp(other), banner) << what;
        }
    }
}

// Megabytes of ordinary text in the modes that grow it. Each chunk is cut to
// what fits the room left in the block if every byte grew; cut to the room
// alone, the chunk that meets the block's end would run past it, which the
// sanitizer and valgrind runs of these tests see.
TEST_F(Cli, GrowingTextFitsTheBlock)
{
    bytes ami, mac, dos;
    for (int i = 0; dos.size() < (4u << 20); ++i) {
        const std::string n = std::to_string(i);
        for (bytes *text : {&ami, &mac, &dos})
            text->append("line ").append(n).append(" of ordinary text");
        ami += '\n';
        mac += '\r';
        dos.append("\r\n");
    }
    const fs::path in = at("in"), out = at("out");
    for (const auto &[mode, text] :
         {std::pair{"/ami2dos", &ami}, std::pair{"/mac2dos", &mac}}) {
        spit(in, *text);
        const result r = run({.args = {mode, in.string(), out.string()}});
        EXPECT_EQ(r.status, 0) << mode;
        EXPECT_EQ(r.err, banner) << mode;
        EXPECT_TRUE(same(slurp(out), dos)) << mode;
    }
}

} // namespace
