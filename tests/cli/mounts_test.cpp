// Mounts that show a file under a device and inode of their own: a FUSE
// file system (bindfs) over a folder, overlayfs over its layers. Writing
// through one view would empty or grow what is read through the other.
#include "cli.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
using namespace cli;

// A mount made for one test, undone when it ends however it ends.
class mounted {
  public:
    // Runs command, which mounts something at point; ok() says whether it
    // did.
    mounted(const std::string &command, const fs::path &point) : point_(point)
    {
        ok_ = std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    }
    mounted(const mounted &) = delete;
    mounted &operator=(const mounted &) = delete;
    ~mounted()
    {
        if (ok_)
            umount2(point_.c_str(), MNT_DETACH);
    }
    bool ok() const { return ok_; }

  private:
    fs::path point_;
    bool ok_;
};

// Why mounts cannot be made here, or nullptr.
const char *no_mounts()
{
    if (windows_program())
        return "FUSE and overlayfs are Linux ones";
    if (geteuid() != 0)
        return "mounting takes root";
    return nullptr;
}

// Why a FUSE view cannot be made here, or null.
const char *no_bindfs()
{
    if (const char *why = no_mounts())
        return why;
    if (std::system("bindfs --version >/dev/null 2>&1") != 0)
        return "no bindfs (Debian's bindfs package)";
    return nullptr;
}

std::string shell_word(const fs::path &p)
{
    std::string word = "'";
    word += p.string();
    word += '\'';
    return word;
}

struct view_case {
    std::vector<std::string> names;          // after the switch
    std::string in_path = {}, out_path = {}; // the standard streams
    // "are" or "appear to be" the same file; "" where it converts.
    std::string verdict = "are";
};

// The files that a refusal must leave as they are, with their text.
using kept_files = std::vector<std::pair<fs::path, bytes>>;

// Runs each case in turn; the files kept hold their text before each.
void check_views(const std::vector<view_case> &cases, const kept_files &kept,
                 const std::function<result(const invocation &)> &run)
{
    for (const auto &c : cases) {
        for (const auto &[p, text] : kept) {
            ASSERT_EQ(slurp(p), text) << p;
        }
        invocation inv{.args = {"/dos2ami"}};
        inv.args.insert(inv.args.end(), c.names.begin(), c.names.end());
        if (!c.in_path.empty())
            inv.stdin_path = c.in_path;
        if (!c.out_path.empty()) {
            inv.stdout_path = c.out_path;
            inv.stdout_flags = O_WRONLY | O_APPEND; // >>, which empties nothing
        }
        std::string what;
        for (const std::string &n : c.names)
            what += n + " ";
        what += (c.in_path.empty() ? "" : "< " + c.in_path + " ") +
                (c.out_path.empty() ? "" : ">> " + c.out_path);
        const result r = run(inv);
        if (c.verdict.empty()) {
            EXPECT_EQ(r.status, 0) << what;
            EXPECT_EQ(r.err, banner) << what;
            continue;
        }
        const std::string tail = " " + c.verdict + " the same file\n";
        const bytes refusal =
            c.names.empty()
                ? "pembrix: error: Standard input and standard output" + tail
            : c.names.size() == 2
                ? "pembrix: error: Input file '" + c.names[0] +
                      "' and output file '" + c.names[1] + "'" + tail
                : "pembrix: error: Input file '" + c.names[0] +
                      "' and standard output" + tail;
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.err, banner + refusal) << what;
        for (const auto &[p, text] : kept)
            EXPECT_TRUE(same(slurp(p), text)) << what << ": " << p;
    }
}

const bytes text = "Gr\x81\xE1"
                   "e\r\n" +
                   repeat("line\r\n", 3000);

TEST_F(Cli, SeesThroughAFuseMount)
{
    if (const char *why = no_bindfs())
        GTEST_SKIP() << why;
    const fs::path source = at("s"), view = at("m");
    fs::create_directories(source);
    fs::create_directories(view);
    spit(source / "f", text);
    const mounted m("bindfs " + shell_word(source) + " " + shell_word(view),
                    view);
    if (!m.ok())
        GTEST_SKIP() << "bindfs could not mount (no /dev/fuse?)";
    const std::string s = (source / "f").string(), v = (view / "f").string();
    check_views(
        {
            {{s, v}},
            {{v, s}},
            {{s}, "", v},
            {{v}, "", s},
            {{}, v, s},
        },
        {{source / "f", text}},
        [&](const invocation &inv) { return run(inv); });
    // Standard error into the view of the input: not even the banner.
    const result r =
        run({.args = {"/dos2ami", s, at("out").string()}, .stderr_path = v});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(same(slurp(source / "f"), text));
    EXPECT_FALSE(fs::exists(at("out")));
}

// Where the source folder can no longer be found (renamed here), nothing
// tells the view from the file but its size, times and bytes: such a pair
// appears to be one file. A copy that kept the modification time (cp -p)
// still has an inode change time of its own.
TEST_F(Cli, WhereAMountHidesTheFileALookAlikeIsRefused)
{
    if (const char *why = no_bindfs())
        GTEST_SKIP() << why;
    const fs::path first = at("s"), source = at("s2"), view = at("m"),
                   copy = at("copy");
    fs::create_directories(first);
    fs::create_directories(view);
    spit(first / "f", text);
    const mounted m("bindfs " + shell_word(first) + " " + shell_word(view),
                    view);
    if (!m.ok())
        GTEST_SKIP() << "bindfs could not mount (no /dev/fuse?)";
    fs::rename(first, source);
    // Later than the file's inode change time can be, however coarse the
    // clock of the file system.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    spit(copy, text);
    ASSERT_EQ(std::system(("touch -r " + shell_word(source / "f") + " " +
                           shell_word(copy))
                              .c_str()),
              0);
    const std::string f = (source / "f").string(), v = (view / "f").string();
    check_views(
        {
            {{f, v}, "", "", "appear to be"},
            {{v, f}, "", "", "appear to be"},
            {{f}, "", v, "appear to be"},
            {{}, v, f, "appear to be"},
            {{v, copy.string()}, "", "", ""},
        },
        {{source / "f", text}},
        [&](const invocation &inv) { return run(inv); });
}

// Which differences the look at a hidden file sees: a FUSE view that gives
// each file's modification time as its inode change time too, so that files
// whose modification time was copied (touch -r) share both. The size, either
// time, the first and the last 4 KiB each tell files apart; the middle is
// not looked at.
TEST_F(Cli, ALookAlikeIsToldApartByItsSizeTimesAndEnds)
{
    if (const char *why = no_bindfs())
        GTEST_SKIP() << why;
    const fs::path source = at("s"), view = at("m");
    fs::create_directories(source);
    fs::create_directories(view);
    // More than twice 4 KiB, so that the middle is in neither end.
    const bytes big = repeat("0123456789abcde\n", 1000);
    spit(source / "f", big);
    struct variant {
        const char *name;
        std::size_t changed; // the byte changed, if any
        bool longer, same_time;
        bool alike;
    };
    const variant variants[] = {
        {"copy", bytes::npos, false, true, true},
        {"middle", 8000, false, true, true},
        {"head", 4095, false, true, false},
        {"end", big.size() - 4096, false, true, false},
        {"longer", bytes::npos, true, true, false},
        {"newer", bytes::npos, false, false, false},
    };
    for (const variant &x : variants) {
        bytes b = big + (x.longer ? "x" : "");
        if (x.changed != bytes::npos)
            b[x.changed] = '!';
        spit(source / x.name, b);
        if (x.same_time) {
            ASSERT_EQ(std::system(("touch -r " + shell_word(source / "f") +
                                   " " + shell_word(source / x.name))
                                      .c_str()),
                      0);
        }
    }
    const mounted m("bindfs --ctime-from-mtime " + shell_word(source) + " " +
                        shell_word(view),
                    view);
    if (!m.ok())
        GTEST_SKIP() << "bindfs could not mount (no /dev/fuse?)";
    const std::string f = (view / "f").string();
    for (const variant &x : variants) {
        const std::string other = (view / x.name).string();
        // Into the variant, so that f stays as it is.
        const result r = run({.args = {"/dos2ami", f, other}});
        EXPECT_EQ(r.status, x.alike ? 1 : 0) << x.name;
        EXPECT_EQ(r.err,
                  banner + (x.alike ? "pembrix: error: Input file '" + f +
                                          "' and output file '" + other +
                                          "' appear to be the same "
                                          "file\n"
                                    : ""))
            << x.name;
    }
}

TEST_F(Cli, SeesThroughAnOverlayMount)
{
    if (const char *why = no_mounts())
        GTEST_SKIP() << why;
    const fs::path lower = at("lower"), upper = at("upper"), work = at("work"),
                   merged = at("merged");
    for (const fs::path &d : {lower, upper, work, merged})
        fs::create_directories(d);
    spit(lower / "low", text);
    spit(upper / "up", text + "up\r\n");
    const std::string options = "lowerdir=" + lower.string() +
                                ",upperdir=" + upper.string() +
                                ",workdir=" + work.string();
    const mounted m("mount -t overlay overlay -o " + shell_word(options) + " " +
                        shell_word(merged),
                    merged);
    if (!m.ok())
        GTEST_SKIP() << "the kernel would not mount overlayfs here";
    const std::string low = (lower / "low").string(),
                      up = (upper / "up").string(),
                      merged_low = (merged / "low").string(),
                      merged_up = (merged / "up").string();
    check_views(
        {
            {{merged_low, low}},
            {{low, merged_low}},
            {{merged_up, up}},
            {{up, merged_up}},
            {{merged_low}, "", low},
            {{low}, "", merged_low},
            {{}, merged_up, up},
            {{}, up, merged_up},
            {{merged_low, merged_up}, "", "", ""},
        },
        {{lower / "low", text}, {upper / "up", text + "up\r\n"}},
        [&](const invocation &inv) { return run(inv); });
}

// Layers named by relative paths, as mountinfo then shows them, cannot be
// found: the files appear to be the same. (Opening the merged file for
// writing would copy it up, apart from the lower one.)
TEST_F(Cli, AnOverlayWithLayersThatCannotBeFoundIsTakenAtItsLooks)
{
    if (const char *why = no_mounts())
        GTEST_SKIP() << why;
    for (const char *d : {"lower", "upper", "work", "merged"})
        fs::create_directories(at(d));
    spit(at("lower") / "low", text);
    const mounted m("cd " + shell_word(dir) +
                        " && mount -t overlay overlay -o "
                        "lowerdir=lower,upperdir=upper,workdir=work merged",
                    at("merged"));
    if (!m.ok())
        GTEST_SKIP() << "the kernel would not mount overlayfs here";
    const std::string low = (at("lower") / "low").string(),
                      merged = (at("merged") / "low").string();
    check_views(
        {
            {{merged, low}, "", "", "appear to be"},
            {{}, merged, low, "appear to be"},
        },
        {{at("lower") / "low", text}},
        [&](const invocation &inv) { return run(inv); });
}

} // namespace
