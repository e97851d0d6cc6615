// The switch, the number of arguments and what the usage screen says.
#include "cli.h"

#include "shown_names.h"

#include <string>
#include <vector>

namespace {
using namespace cli;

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
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, banner + "Bad arguments!\n\n" + usage);
    }
}

TEST_F(Cli, SwitchesMatchWholeNamesIgnoringAsciiCase)
{
    struct sw_case {
        const char *sw;
        bytes out;
        bool posix_only = false;
    };
    const sw_case cases[] = {
        {"/dos2ami", "A\nB"},
        {"/DOS2AMI", "A\nB"},
        {"-Dos2Ami", "A\nB"},
        {"xdos2ami", "A\nB"},
        {"/ami2dos", "A\r\r\nB"},
        {"/dos2mac", "A\rB"},
        {"/mac2dos", "A\r\n\nB"},
        {"/ami2mac", "A\r\rB"},
        {"/mac2ami", "A\n\nB"},
        // A switch character of several bytes in UTF-8: en dash, e acute,
        // an emoji. (wine passes the first two as one byte of the ANSI code
        // page, which works too.)
        {"\xE2\x80\x93"
         "dos2ami",
         "A\nB"},
        {"\xC3\xA9"
         "dos2ami",
         "A\nB"},
        // wine hands a Windows program ?? for a character beyond 16 bits.
        {"\xF0\x9F\x98\x80"
         "dos2ami",
         "A\nB", true},
        // The last character of each length, and the first above the
        // surrogates.
        {"\xDF\xBF"
         "dos2ami",
         "A\nB", true},
        {"\xEF\xBF\xBD"
         "dos2ami",
         "A\nB", true},
        {"\xEE\x80\x80"
         "dos2ami",
         "A\nB", true},
        {"\xF4\x8F\xBF\xBF"
         "dos2ami",
         "A\nB", true},
    };
    for (const auto &c : cases) {
        if (c.posix_only && windows_program())
            continue;
        const result r = run({.args = {c.sw}, .input = "A\r\nB"});
        EXPECT_EQ(r.status, 0) << c.sw;
        EXPECT_EQ(r.out, c.out) << c.sw;
        EXPECT_EQ(r.err, banner) << c.sw;
    }
}

TEST_F(Cli, UnknownSwitchIsQuotedWholeBeforeTheUsageScreen)
{
    struct quoted_case {
        std::string sw, shown;
    };
    std::vector<quoted_case> switches = {{"/dos2am", "/dos2am"},
                                         {"/dos2amix", "/dos2amix"},
                                         {"dos2ami", "dos2ami"},
                                         {"/", "/"},
                                         {"", ""},
                                         {"/dos2ami ", "/dos2ami "}};
    // wine passes arguments to a Windows program as text of the Unix locale,
    // in which a lone 0xD0 is no character, nor any sequence cut short.
    // Bytes that are no whole UTF-8 character are shown as \xhh.
    if (!windows_program())
        switches.insert(switches.end(),
                        {{"/d\xD0s2ami", "/d\\xd0s2ami"},
                         // Not whole UTF-8 characters: one byte is skipped.
                         {"\xE2\x80"
                          "dos2ami",
                          "\\xe2\\x80dos2ami"},
                         {"\xE0\x80\x80"
                          "dos2ami",
                          "\\xe0\\x80\\x80dos2ami"},
                         // Each would skip to the mode name if it were taken
                         // as one character: a sequence cut short by a
                         // letter, a continuation byte out of range, an
                         // overlong form, a surrogate, a code point past
                         // U+10FFFF, leads that start no sequence.
                         {"\xC3(dos2ami", "\\xc3(dos2ami"},
                         {"\xC3\xC0"
                          "dos2ami",
                          "\\xc3\\xc0dos2ami"},
                         {"\xE2\x80xdos2ami", "\\xe2\\x80xdos2ami"},
                         {"\xE2\x80\xC0"
                          "dos2ami",
                          "\\xe2\\x80\\xc0dos2ami"},
                         {"\xF0\x9Fxxdos2ami", "\\xf0\\x9fxxdos2ami"},
                         {"\xF0\x9F\x98xdos2ami", "\\xf0\\x9f\\x98xdos2ami"},
                         {"\xF0\x9F\x98\xC0"
                          "dos2ami",
                          "\\xf0\\x9f\\x98\\xc0dos2ami"},
                         {"\xC0\x80"
                          "dos2ami",
                          "\\xc0\\x80dos2ami"},
                         {"\xC1\xBF"
                          "dos2ami",
                          "\\xc1\\xbfdos2ami"},
                         {"\xF0\x80\x80\x80"
                          "dos2ami",
                          "\\xf0\\x80\\x80\\x80dos2ami"},
                         {"\xF0\x8F\xBF\xBF"
                          "dos2ami",
                          "\\xf0\\x8f\\xbf\\xbfdos2ami"},
                         {"\xED\xA0\x80"
                          "dos2ami",
                          "\\xed\\xa0\\x80dos2ami"},
                         {"\xF4\x90\x80\x80"
                          "dos2ami",
                          "\\xf4\\x90\\x80\\x80dos2ami"},
                         {"\xF5\x80\x80\x80"
                          "dos2ami",
                          "\\xf5\\x80\\x80\\x80dos2ami"}});
    for (const auto &[sw, shown] : switches) {
        const result r = run({.args = {sw}, .input = "data"});
        EXPECT_EQ(r.status, 1) << sw;
        EXPECT_EQ(r.err, banner + "Bad arguments: `" + shown + "'\n\n" + usage);
        EXPECT_EQ(r.out, "") << sw;
    }
}

// An empty switch has no character to skip: past its end lies the next
// argument, here a mode name.
TEST_F(Cli, AnEmptySwitchIsBadWhateverFollowsIt)
{
    const result r = run({.args = {"", "dos2ami"}, .input = "data"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, banner + "Bad arguments: `'\n\n" + usage);
}

TEST_F(Cli, ALatin1SwitchCharacterIsOneByte)
{
    if (windows_program())
        GTEST_SKIP() << "wine takes arguments as text of the Unix locale";
    // y diaeresis; A tilde, which could start a UTF-8 sequence but does not.
    for (const char *sw : {"\xFF"
                           "dos2ami",
                           "\xC3"
                           "dos2ami"}) {
        const result r = run({.args = {sw}, .input = "A\r\nB"});
        EXPECT_EQ(r.status, 0) << sw;
        EXPECT_EQ(r.out, "A\nB") << sw;
    }
}

TEST_F(Cli, ControlBytesInMessagesAreShownEscaped)
{
    if (windows_program())
        GTEST_SKIP() << "wine takes arguments as text of the Unix locale";
    // A title-setting sequence, and every other control byte class.
    const std::string evil = "x\x1B]0;T\x07\t\x7F\\y\xC3\xA9";
    const std::string shown = "x\\x1b]0;T\\x07\\x09\\x7f\\y\xC3\xA9";
    const result bad = run({.args = {"/" + evil}});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, banner + "Bad arguments: `/" + shown + "'\n\n" + usage);
    const fs::path missing = at(evil);
    const result open = run({.args = {"/dos2ami", missing.string(), "out"}});
    EXPECT_EQ(open.status, 1);
    EXPECT_EQ(open.err, banner + "pembrix: error: Can't open input file '" +
                            at(shown).string() +
                            "': No such file or directory\n");
}

// C1 controls (CSI and OSC among them) drive terminals as C0 ones do, and so
// may bytes that are no whole UTF-8 character; every other character is
// shown as it is. pembrix-guess shows them the same way.
TEST_F(Cli, C1ControlsAndBrokenUtf8InMessagesAreShownEscaped)
{
    if (windows_program())
        GTEST_SKIP() << "Windows hands over arguments in its ANSI code page";
    for (const auto &c : shown_names) {
        const std::string missing = at(c.name).string();
        const result r = run({.args = {"/dos2ami", missing, "out"}});
        EXPECT_EQ(r.status, 1) << c.shown;
        EXPECT_EQ(r.err, banner + "pembrix: error: Can't open input file '" +
                             at(c.shown).string() +
                             "': No such file or directory\n")
            << c.shown;
        const result bad = run({.args = {"/" + c.name}});
        EXPECT_EQ(bad.err,
                  banner + "Bad arguments: `/" + c.shown + "'\n\n" + usage)
            << c.shown;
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
            EXPECT_EQ(r.status, 1) << sw;
            EXPECT_EQ(r.err,
                      banner + "Bad arguments: `" + sw + "'\n\n" + usage);
            EXPECT_FALSE(fs::exists(out)) << sw;
        }
    }
}

TEST_F(Cli, OneFileNameIsTheInputAndStandardOutputTheOutput)
{
    const fs::path in = at("in");
    spit(in, "A\rB");
    struct one_case {
        std::string name;
        bytes input;
        int status;
        bytes out, err;
    };
    const one_case cases[] = {
        {in.string(), "ignored", 0, "A\r\nB", ""},
        {"-", "C\rD", 0, "C\r\nD", ""}, // standard input
        {at("missing").string(), "C\rD", 1, "",
         "pembrix: error: Can't open input file '" + at("missing").string() +
             "': No such file or directory\n"},
    };
    for (const auto &c : cases) {
        const result r = run({.args = {"/mac2dos", c.name}, .input = c.input});
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, banner + c.err) << c.name;
    }
    EXPECT_FALSE(fs::exists(at("missing")));
}

} // namespace
