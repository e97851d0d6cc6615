// pembrix-guess as a user runs it: one line per file, standard input, and
// files that cannot be read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;
using bytes = std::string;

struct result {
    int status;
    bytes out, err;
};

class GuessCli : public ScratchTest {
  protected:
    std::string put(const std::string &name, const bytes &data) const
    {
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

    result run(const std::vector<std::string> &args, const bytes &input = "")
    {
        const fs::path in = dir / ".stdin", out = dir / ".stdout",
                       err = dir / ".stderr";
        std::ofstream(in, std::ios::binary) << input;
        child::options o;
        o.in = open(in.c_str(), O_RDONLY | O_CLOEXEC);
        o.out =
            open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        o.err =
            open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const pid_t pid = child::spawn(args, o);
        for (int fd : {o.in, o.out, o.err})
            close(fd);
        return {child::wait_for(pid).status, slurp(out), slurp(err)};
    }
};

const bytes no_evidence = "crlf=0 cr=0 lf=0 nul=0 control=0 high=0 utf8=0 "
                          "invalid-utf8=0 letters=0,0,0 signs=0,0,0 "
                          "points=0,0,0 box=0 runs=0 scored=0";

TEST_F(GuessCli, OneLinePerFileWithTheEvidence)
{
    const std::string dos = put("dos", "one\r\ntwo\r\n"),
                      ami = put("ami", "Gr\xFC\xDF"
                                       "e, sch\xF6n\r\n"),
                      empty = put("empty", "");
    const result r = run({dos, ami, empty});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, ""); // no banner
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
                  "cost=243,197,289,197,197,651,448,626,585 "
                  "set=ISO-8859-1 language=tr line-ends=UNKNOWN "
                  "high-bytes=AMIGA)\n" +
                  empty + ": UNKNOWN (size=0 " + no_evidence +
                  " line-ends=UNKNOWN high-bytes=UNKNOWN)\n");
}

TEST_F(GuessCli, EveryKindByName)
{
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
    const std::string a = put("a", "x\ny\n"), missing = (dir / "nope").string();
    const std::string odd = (dir / "new\nline").string(),
                      shown = (dir / "new\\x0aline").string();
    put("new\nline", "x\ny\n");
    const result r = run({missing, a, dir.string(), odd});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pembrix: error: Can't open input file '" + missing +
                         "': No such file or directory\n"
                         "pembrix: error: Can't open input file '" +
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
    const auto lines = [](const bytes &line) {
        bytes s;
        for (int i = 0; i < 6; ++i)
            s += line;
        return s;
    };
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
        EXPECT_EQ(r.err,
                  s.err.empty() ? "" : "pembrix: error: '" + s.file + s.err)
            << s.file << " --to " << s.to;
        EXPECT_EQ(r.status, s.err.empty() ? 0 : 1) << s.file;
    }
    // Standard input, and what --to takes.
    EXPECT_EQ(run({"--to", "utf"}, "one\r\ntwo\r\n").out, "dos2utf\n");
    for (const std::vector<std::string> &bad :
         {std::vector<std::string>{"--to"},
          {"--to", "UTF"},
          {"--to", "latin1", dos}}) {
        const result r = run(bad);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "pembrix: error: --to takes utf, dos, ami or mac\n");
    }
}

} // namespace
