// Named input and output files: what is written, the new file's mode, and
// the names that lead back to the input.
#include "cli.h"

#include <ios>
#include <pwd.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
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

} // namespace
