// pembrix-guess as a user runs it: one line per file, standard input, and
// files that cannot be read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <pembrix/pembrix.h>

#include "child.h"
#include "scratch.h"
#include "shown_names.h"

namespace {

namespace fs = std::filesystem;
using bytes = std::string;

// Runs pembrix-guess as a child process on small samples and compares its exit status, standard
// output and standard error with exact expected text. A test writes its samples into the scratch
// folder with put(), and run() gives the child files there as its standard streams, waits for it
// and returns what they hold as a result. Each run() reuses the same stream files, so a result
// holds copies and stays valid after the next run. Checks that need root, the user nobody or
// injected faults are skipped where those are not to be had.
struct result {
    int status;
    bytes out, err;
};

// How the program is started, beyond its arguments and input.
struct how {
    std::string stdout_path = {};         // captured when empty
    std::vector<std::string> faults = {}; // FAULT_ settings, see faults.c
    std::vector<std::string> as = {};     // starts it as another user
};

class GuessCli : public ScratchTest {
  protected:
    std::string put(const std::string &name, const bytes &data) const
    {
        // The temporary stream is closed at the end of this statement, so the data is on file
        // before the returned path is used. Binary mode keeps CR and LF as given.
        std::ofstream(dir / name, std::ios::binary) << data;
        return (dir / name).string();
    }

    static bytes slurp(const fs::path &p)
    {
        std::ifstream f(p, std::ios::binary);
        std::ostringstream s;
        s << f.rdbuf();
        return s.str();
    }

    result run(const std::vector<std::string> &args, const bytes &input = "",
               const how &h = how())
    {
        const fs::path in = dir / ".stdin", out = dir / ".stdout",
                       err = dir / ".stderr";
        // Standard input is a file, not a pipe, so large inputs need no writer running beside the
        // child. This stream too is closed before the file is opened for reading.
        std::ofstream(in, std::ios::binary) << input;
        child::options o;
        o.in = open(in.c_str(), O_RDONLY | O_CLOEXEC);
        // O_TRUNC clears what an earlier run() in the same test left, so a shorter report has no
        // old tail.
        o.out =
            open(h.stdout_path.empty() ? out.c_str() : h.stdout_path.c_str(),
                 O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        o.prefix = h.as;
#ifdef FAULTS_LIB
        // Without FAULTS_LIB the settings are dropped silently and the program runs normally, so a
        // test that needs a fault must ask fault_library() first.
        if (!h.faults.empty()) {
            o.env = h.faults;
            o.env.push_back("LD_PRELOAD=" FAULTS_LIB);
        }
#endif
        o.err =
            open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const pid_t pid = child::spawn(args, o);
        for (int fd : {o.in, o.out, o.err})
            close(fd);
        // Braced initialisers are evaluated left to right: the child has ended before its output
        // files are read. Moving the wait after the slurp() calls could return half a report.
        return {child::wait_for(pid).status,
                h.stdout_path.empty() ? slurp(out) : "", slurp(err)};
    }
};

// The evidence of an empty sample, from after the size up to line-ends. There is no cost, set or
// language here: the expected reports show those only where scored is above 0.
const bytes no_evidence = "crlf=0 cr=0 lf=0 nul=0 control=0 high=0 utf8=0 "
                          "invalid-utf8=0 letters=0,0,0 signs=0,0,0 "
                          "points=0,0,0 box=0 runs=0 scored=0";

TEST_F(GuessCli, OneLinePerFileWithTheEvidence)
{
    // The literals are split after \xDF because a hex escape takes every hex digit that follows,
    // and the letter e is one. The ami sample has 14 bytes, 3 of them high, and a single CR LF;
    // the dos sample has two.
    const std::string dos = put("dos", "one\r\ntwo\r\n"),
                      ami = put("ami", "Gr\xFC\xDF"
                                       "e, sch\xF6n\r\n"),
                      empty = put("empty", "");
    const result r = run({dos, ami, empty});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, ""); // no banner
    // One CR LF leaves line-ends at UNKNOWN in the ami report, while two make it DOS in the dos
    // report. So the verdict AMIGA rests on the high bytes alone.
    EXPECT_EQ(r.out,
              dos +
                  ": DOS (size=10 crlf=2 cr=0 lf=0 nul=0 control=0 high=0 "
                  "utf8=0 invalid-utf8=0 letters=0,0,0 signs=0,0,0 "
                  "points=0,0,0 box=0 runs=0 scored=0 line-ends=DOS "
                  "high-bytes=UNKNOWN)\n" +
                  ami +
                  ": AMIGA (size=14 crlf=1 cr=0 lf=0 nul=0 control=0 high=3 "
                  "utf8=0 invalid-utf8=3 letters=0,3,1 signs=1,0,0 "
                  "points=3,12,2 box=1 runs=0 scored=3 "
                  "cost=254,221,304,221,221,735,532,750,669 "
                  "set=ISO-8859-1 language=tr line-ends=UNKNOWN "
                  "high-bytes=AMIGA)\n" +
                  empty + ": UNKNOWN (size=0 " + no_evidence +
                  " line-ends=UNKNOWN high-bytes=UNKNOWN)\n");
}

TEST_F(GuessCli, EveryKindByName)
{
    // One sample for each kind. The binary one passes its length, 3, since a string built from the
    // bare literal would end at the NUL and hold only "a".
    const struct {
        const char *name;
        bytes data;
        const char *kind;
    } files[] = {
        {"dos",
         "a\x84\r\nSch\x94n\r\n\x81"
         "ber\r\n",
         "DOS"},
        {"amiga",
         "a\xE4\nSch\xF6n\n\xFC"
         "ber\n",
         "AMIGA"},
        {"mac",
         "a\x8A\rSch\x9An\r\x9F"
         "ber\r",
         "MACINTOSH"},
        {"utf8", "Sch\xC3\xB6n\r\n", "UTF-8"},
        {"ascii", "plain", "ASCII"},
        {"binary", bytes("a\0b", 3), "BINARY"},
        {"empty", "", "UNKNOWN"},
    };
    std::vector<std::string> args;
    for (const auto &f : files)
        args.push_back(put(f.name, f.data));
    const result r = run(args);
    EXPECT_EQ(r.status, 0);
    std::istringstream lines(r.out);
    std::string line;
    // Reports must come in the order of the arguments. Each line is cut before " (" so that only
    // name and kind are compared, and the getline after the loop proves that no line is left over.
    for (std::size_t i = 0; i < std::size(files); ++i) {
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line.substr(0, line.find(" (")),
                  args[i] + ": " + files[i].kind);
    }
    EXPECT_FALSE(std::getline(lines, line));
}

TEST_F(GuessCli, StandardInputWithoutNamesAndAsDash)
{
    const bytes text = "one\rtwo\r";
    const bytes want =
        "-: MACINTOSH (size=8 crlf=0 cr=2 lf=0 nul=0 "
        "control=0 high=0 utf8=0 invalid-utf8=0 "
        "letters=0,0,0 signs=0,0,0 points=0,0,0 box=0 runs=0 scored=0 "
        "line-ends=MACINTOSH high-bytes=UNKNOWN)\n";
    // No names and a lone dash must give the same report, under the name "-" in both cases.
    for (const auto &args :
         {std::vector<std::string>{}, std::vector<std::string>{"-"}}) {
        const result r = run(args, text);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, want);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(GuessCli, DisagreementIsShown)
{
    // Two CR LF pairs are enough for line-ends=DOS, while the high bytes say AMIGA. The high bytes
    // win the verdict, and the word disagree at the end tells of the conflict.
    const std::string f = put("f", "Gr\xFC\xDF"
                                   "e, sch\xF6n\r\nm\xFC\xDF"
                                   "ig\r\n");
    const result r = run({f});
    EXPECT_NE(r.out.find(": AMIGA ("), bytes::npos) << r.out;
    EXPECT_NE(r.out.find(" line-ends=DOS high-bytes=AMIGA disagree)\n"),
              bytes::npos)
        << r.out;
}

TEST_F(GuessCli, UnreadableFilesFailAndTheOthersAreStillReported)
{
    // The two bad names stand before and between the good ones, so a program that gave up at the
    // first failure would lose reports. The line feed in the last name must be shown as \x0a, or
    // one report would spread over two lines.
    const std::string a = put("a", "x\ny\n"), missing = (dir / "nope").string();
    const std::string odd = (dir / "new\nline").string(),
                      shown = (dir / "new\\x0aline").string();
    put("new\nline", "x\ny\n");
    const result r = run({missing, a, dir.string(), odd});
    EXPECT_EQ(r.status, 1);
    // Linux lets a directory be opened for reading and fails only the read, yet the message
    // expected is that of a failed open.
    EXPECT_EQ(r.err, "pembrix-guess: error: Can't open input file '" + missing +
                         "': No such file or directory\n"
                         "pembrix-guess: error: Can't open input file '" +
                         dir.string() + "': Is a directory\n");
    const bytes rest = " (size=4 crlf=0 cr=0 lf=2 nul=0 control=0 high=0 "
                       "utf8=0 invalid-utf8=0 letters=0,0,0 signs=0,0,0 "
                       "points=0,0,0 box=0 runs=0 scored=0 line-ends=AMIGA "
                       "high-bytes=UNKNOWN)\n";
    EXPECT_EQ(r.out, a + ": AMIGA" + rest + shown + ": AMIGA" + rest);
}

// Larger than a read, with a CR LF split between two reads, and read whole.
TEST_F(GuessCli, LargeFilesAreReadWhole)
{
    // Must match the program's own read size for the split to happen. The first CR is byte
    // 1048575, the last of the first block, and its LF is byte 1048576, the first of the next.
    // Counted apart, they would give crlf=1 cr=1 lf=1 instead of crlf=2 cr=0 lf=0.
    constexpr std::size_t read_size = 1 << 20;
    const bytes data = bytes(read_size - 1, 'a') + "\r\n" +
                       bytes(read_size, 'b') + "\r\n" + bytes(100, 'c');
    const std::string f = put("big", data);
    for (const auto &[args, input] :
         {std::pair{std::vector<std::string>{f}, bytes()},
          std::pair{std::vector<std::string>{}, data}}) {
        const result r = run(args, input);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find(": DOS (size=" + std::to_string(data.size()) +
                             " crlf=2 cr=0 lf=0 "),
                  bytes::npos)
            << r.out;
    }
}

// --to: the mode alone, for a script to run; status 1 with a message, and
// nothing on standard output, where there is none.
TEST_F(GuessCli, ToPrintsOnlyTheModeToRun)
{
    // Six copies of a line give each sample six line ends and many high bytes, so that its kind is
    // beyond doubt.
    const auto lines = [](const bytes &line) {
        bytes s;
        for (int i = 0; i < 6; ++i)
            s += line;
        return s;
    };
    // The utf sample spells out the sentence that dos, ami and mac hold in their own encodings.
    // The unknown sample has one high byte and no line end, so neither kind of evidence settles
    // it.
    const std::string dos = put("dos", lines("Gr\x81\xE1"
                                             "e aus K\x94ln, sch\x94ne "
                                             "Gr\x94\xE1"
                                             "e \x81"
                                             "ber \x99l\r\n")),
                      ami = put("ami", lines("Gr\xFC\xDF"
                                             "e aus K\xF6ln, sch\xF6ne "
                                             "Gr\xF6\xDF"
                                             "e \xFC"
                                             "ber \xD6l\n")),
                      mac = put("mac", lines("Gr\x9F\xA7"
                                             "e aus K\x9Aln, sch\x9Ane "
                                             "Gr\x9A\xA7"
                                             "e \x9F"
                                             "ber \x85l\r")),
                      utf = put("utf", lines("Grüße aus Köln, schöne Größe "
                                             "über Öl\n")),
                      crlf = put("crlf", "plain\r\ntext\r\n"),
                      binary = put("binary", bytes("\0\0\x01\x02\xFF", 5)),
                      unknown = put("unknown", "a\xE9"
                                               "b");
    // An empty err marks a step that must succeed with status 0. Otherwise err is the end of the
    // message, which starts with the quoted file name, and out must be empty.
    struct step {
        std::string to, file;
        bytes out, err; // err after the name
    };
    const step steps[] = {
        {"utf", dos, "dos2utf\n", ""},
        {"ami", dos, "dos2ami\n", ""},
        {"dos", dos, "", "' is DOS already\n"},
        {"utf", ami, "ami2utf\n", ""},
        {"mac", ami, "ami2mac\n", ""},
        {"utf", mac, "mac2utf\n", ""},
        {"dos", mac, "mac2dos\n", ""},
        {"mac", utf, "utf2mac\n", ""},
        {"utf", utf, "", "' is UTF-8 already\n"},
        {"utf", crlf, "dos2utf\n", ""}, // plain ASCII by its line ends
        {"dos", crlf, "", "' is DOS already\n"},
        {"utf", binary, "", "' is binary, not text\n"},
        {"utf", unknown, "", "' follows no convention that can be told\n"},
    };
    for (const step &s : steps) {
        const result r = run({"--to", s.to, s.file});
        EXPECT_EQ(r.out, s.out) << s.file << " --to " << s.to;
        EXPECT_EQ(r.err, s.err.empty()
                             ? ""
                             : "pembrix-guess: error: '" + s.file + s.err)
            << s.file << " --to " << s.to;
        EXPECT_EQ(r.status, s.err.empty() ? 0 : 1) << s.file;
    }
    // Standard input, and what --to takes.
    EXPECT_EQ(run({"--to", "utf"}, "one\r\ntwo\r\n").out, "dos2utf\n");
    // A missing value, one in capitals and an unknown one all get the same message. Only the first
    // list names its type, because the inner braces alone give the compiler nothing to deduce it
    // from.
    for (const std::vector<std::string> &bad :
         {std::vector<std::string>{"--to"},
          {"--to", "UTF"},
          {"--to", "latin1", dos}}) {
        const result r = run(bad);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "pembrix-guess: error: --to takes utf, dos, ami or "
                         "mac\nTry 'pembrix-guess --help'.\n");
    }
}

// A NUL decides BINARY: reading stops at the first block that has one, so
// /dev/zero ends, and the rest of a file is never read.
TEST_F(GuessCli, ReadingStopsAtTheFirstNul)
{
    constexpr std::size_t read_size = 1 << 20;
    // Three whole blocks pass without a NUL, and the fourth starts with it. The size reported is
    // then 4 * 1048576 = 4194304, with 1048575 LFs, though the file holds 6291457 bytes.
    const std::string f = put("nul", bytes(3 * read_size, 'a') + '\0' +
                                         bytes(3 * read_size, '\n'));
    const result r = run({f, "/dev/zero"});
    EXPECT_EQ(r.status, 0);
    // The block read with the NUL holds the LFs after it, no more.
    EXPECT_NE(r.out.find(f + ": BINARY (size=" + std::to_string(4 * read_size) +
                         " crlf=0 cr=0 lf=" + std::to_string(read_size - 1) +
                         " nul=1 "),
              bytes::npos)
        << r.out;
    // The first block is already all NULs, so exactly one block is read from a device that has no
    // end.
    EXPECT_NE(r.out.find(
                  "/dev/zero: BINARY (size=" + std::to_string(read_size) + " "),
              bytes::npos)
        << r.out;
}

// Standard input is one sample: named twice, the second is refused rather
// than reported empty.
TEST_F(GuessCli, StandardInputTwiceIsRefused)
{
    const result r = run({"-", "-"}, "one\r\ntwo\r\n");
    EXPECT_EQ(r.status, 1);
    // The first naming is still reported, and at the very start of the output. This also guards
    // the next check: with no output at all, both of its sides would be npos and it would pass.
    EXPECT_EQ(r.out.find("-: DOS (size=10 "), 0u) << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    EXPECT_EQ(r.err, "pembrix-guess: error: Standard input named twice\n");
}

// Names are shown as pembrix shows them in its messages (the same table
// runs through pembrix in the command-line tests), in the report and in
// messages alike.
TEST_F(GuessCli, NamesAreShownAsPembrixShowsThem)
{
    for (const auto &c : shown_names) {
        const std::string f = put(c.name, "x\n");
        // The suffix -missing is plain text and is shown unchanged, so one expected form serves
        // the report on standard output and the message on standard error.
        const std::string shown = (dir / c.shown).string();
        const result r = run({f, f + "-missing"});
        EXPECT_EQ(r.status, 1) << c.shown;
        EXPECT_EQ(r.out.substr(0, r.out.find(": ")), shown) << c.shown;
        EXPECT_EQ(r.err, "pembrix-guess: error: Can't open input file '" +
                             shown + "-missing': No such file or directory\n")
            << c.shown;
        fs::remove(f);
    }
}

TEST_F(GuessCli, HelpVersionAndTheEndOfOptions)
{
    // There is no file called nothing, and no error about it is expected: --help ends the run
    // before any name is opened.
    const result help = run({"--help", "nothing"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: pembrix-guess [file]...\n"))
        << help.out;
    EXPECT_EQ(help.err, "");
    const result version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "pembrix-guess " PEMBRIX_VERSION_STRING "\n");
    // After --, a name that looks like an option is a file's.
    const std::string named = put("--help", "x\n");
    // The child has to find the file by the bare name --help, so the tests' own working directory
    // moves to the scratch folder. The dash after -- still means standard input.
    fs::current_path(dir);
    const result files = run({"--", "--help", "-"}, "y\r\n");
    EXPECT_EQ(files.status, 0);
    EXPECT_TRUE(files.out.starts_with("--help: ASCII (")) << files.out;
    EXPECT_NE(files.out.find("\n-: ASCII ("), bytes::npos) << files.out;
    // The file named here is readable, yet nothing is reported: an unknown option is refused
    // before any file is looked at.
    const result bad = run({"-x", named});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "pembrix-guess: error: Unknown option '-x'\n"
                       "Try 'pembrix-guess --help'.\n");
}

// A report that cannot be written fails with the reason of that write, not
// of an earlier failure.
TEST_F(GuessCli, AnOutputThatCannotBeWrittenFails)
{
    const std::string ok = put("ok", "x\n"), missing = (dir / "nope").string();
    // Every write to /dev/full fails with "No space left on device".
    const bytes full =
        "pembrix-guess: error: Can't write standard output: No space left on "
        "device\n";
    const bytes not_found = "pembrix-guess: error: Can't open input file '" +
                            missing + "': No such file or directory\n";
    struct full_case {
        std::vector<std::string> args;
        bytes err;
    };
    // In the second case the missing file gets no message, because the program stops once the
    // report on ok cannot be written. In the third the failed open comes first, and its reason
    // must not turn up again in the message about the write.
    const full_case cases[] = {
        {{ok}, full},
        {{ok, missing}, full},
        {{missing, ok}, not_found + full},
        {{"--version"}, full},
    };
    for (const auto &c : cases) {
        const result r = run(c.args, "", {.stdout_path = "/dev/full"});
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
    }
}

// True only in a build with FAULTS_LIB and with PEMBRIX_TEST_LAUNCHER unset. A launcher variable
// set to nothing still counts as set, since only the pointer from getenv is tested.
bool fault_library()
{
#if defined(FAULTS_LIB)
    return !std::getenv("PEMBRIX_TEST_LAUNCHER");
#else
    return false;
#endif
}

// Where the system fails the program: a read, the memory for its buffer,
// the closing of its output (where some file systems report a failed
// write). Each ends with status 1 and says so.
TEST_F(GuessCli, FailuresEndWithStatusOne)
{
    const std::string ok = put("ok", "x\n");
    // This file opens normally, but reading it from offset 0 fails with an input/output error, as
    // nothing is mapped there. The file after it must still be reported, while the status stays 1.
    const result mem = run({"/proc/self/mem", ok});
    EXPECT_EQ(mem.status, 1);
    EXPECT_EQ(mem.err, "pembrix-guess: error: Can't read input file "
                       "'/proc/self/mem': Input/output error\n");
    EXPECT_TRUE(mem.out.starts_with(ok + ": ASCII (")) << mem.out;
    if (!fault_library())
        GTEST_SKIP() << "no fault library to fail memory and closing with";
    // The fault is chosen by size, so the number must equal the read buffer the program asks for,
    // 1 << 20 = 1048576. If that buffer changes, the setting and the message change with it.
    const result alloc =
        run({ok}, "", {.faults = {"FAULT_MALLOC_SIZE=1048576"}});
    EXPECT_EQ(alloc.status, 1);
    EXPECT_EQ(alloc.err,
              "pembrix-guess: error: Can't alloc 1048576 bytes of memory\n");
    EXPECT_EQ(alloc.out, "");
    // Descriptor 1 is standard output. The writes themselves succeed here, so only a program that
    // checks the result of closing can notice the failure.
    const result closing = run({ok}, "", {.faults = {"FAULT_CLOSE_FD=1"}});
    EXPECT_EQ(closing.status, 1);
    EXPECT_EQ(closing.err, "pembrix-guess: error: Can't write standard "
                           "output: Input/output error\n");
}

// A directory its user may not read is still a directory.
TEST_F(GuessCli, AnUnreadableDirectoryIsADirectory)
{
    const passwd *pw = getpwnam("nobody");
    // Only root can start a program as another user this way, and root itself could read the
    // closed directory whatever its mode.
    if (geteuid() != 0 || !pw)
        GTEST_SKIP() << "needs root and a user nobody";
    const std::vector<std::string> as = {
        "setpriv", "--reuid=" + std::to_string(pw->pw_uid),
        "--regid=" + std::to_string(pw->pw_gid), "--clear-groups", "--"};
    const fs::path closed = dir / "closed";
    fs::create_directories(closed);
    // Mode 0700 with root as owner keeps nobody from opening the directory. The scratch folder
    // above it is opened to others next, since without search permission there nobody could not
    // even learn what closed is.
    fs::permissions(closed, fs::perms::owner_all);
    fs::permissions(dir, fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
    const result r = run({closed.string()}, "", {.as = as});
    // Status 127 is the usual sign of a command that could not be started. Standard error without
    // the program's name means the words came from setpriv or the system, so there is nothing to
    // test.
    if (r.status == 127 || r.err.find("pembrix-guess") == bytes::npos)
        GTEST_SKIP() << "pembrix-guess cannot be started as nobody: " << r.err;
    EXPECT_EQ(r.status, 1);
    // A plain open would fail with "Permission denied". The message expected here needs the
    // program to find out the file's type by other means than opening it.
    EXPECT_EQ(r.err, "pembrix-guess: error: Can't open input file '" +
                         closed.string() + "': Is a directory\n");
}

} // namespace
