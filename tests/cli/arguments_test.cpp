// The switch, the number of arguments and what the usage screen says.
#include "cli.h"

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

} // namespace
