// Block devices that share storage: a disk and its partition, two loop
// devices on one image, a loop device and the file behind it. Writing to one
// would overwrite what is read from the other.
#include "cli.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/blkpg.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {
using namespace cli;

constexpr std::size_t sector = 512;
constexpr std::size_t part_start = 2048, part_sectors = 2048; // 1 MiB each

// Text with a DOS partition table of one partition, 1 MiB in, 1 MiB long:
// 2 MiB that every mode would change.
bytes partitioned_image()
{
    bytes img = repeat("line\n", 2 * part_start * sector / 5 + 1);
    img.resize(2 * part_start * sector);
    bytes entry(16, '\0');
    entry[4] = '\x83'; // Linux
    for (int i = 0; i < 4; ++i) {
        entry[8 + i] = static_cast<char>((part_start >> (8 * i)) & 0xFF);
        entry[12 + i] = static_cast<char>((part_sectors >> (8 * i)) & 0xFF);
    }
    img.replace(446, 16, entry);
    img.replace(510, 2, "\x55\xAA");
    return img;
}

// What a shell command printed, without the line end; "" when it failed.
std::string output_of(const std::string &command)
{
    FILE *p = popen((command + " 2>/dev/null").c_str(), "r");
    if (!p)
        return "";
    std::string got;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p))
        got += buf;
    if (pclose(p) != 0)
        return "";
    while (!got.empty() && got.back() == '\n')
        got.pop_back();
    return got;
}

// Loop devices attached for one test, detached when it ends however it ends.
class loop_devices {
  public:
    loop_devices() = default;
    loop_devices(const loop_devices &) = delete;
    loop_devices &operator=(const loop_devices &) = delete;
    ~loop_devices()
    {
        for (const std::string &d : attached_)
            std::system(("losetup -d " + d + " 2>/dev/null").c_str());
    }

    // The device's name, or "" when losetup failed.
    std::string attach(const fs::path &image, bool partitions = false)
    {
        std::string d = output_of(std::string("losetup -f --show ") +
                                  (partitions ? "-P " : "") + image.string());
        if (!d.empty())
            attached_.push_back(d);
        return d;
    }

  private:
    std::vector<std::string> attached_;
};

// The first partition of a loop device, as a device node, or "". A kernel
// without the DOS partition table's reader is told of it directly; where
// /dev gets no node for it, one is made in dir.
std::string first_partition(const std::string &disk, const fs::path &dir)
{
    const std::string name = fs::path(disk).filename().string() + "p1";
    const fs::path sys = fs::path("/sys/block") / fs::path(disk).filename();
    if (!fs::exists(sys / name)) {
        const int fd = open(disk.c_str(), O_RDONLY | O_CLOEXEC);
        blkpg_partition part = {};
        part.start = part_start * sector;
        part.length = part_sectors * sector;
        part.pno = 1;
        blkpg_ioctl_arg arg = {};
        arg.op = BLKPG_ADD_PARTITION;
        arg.datalen = sizeof part;
        arg.data = &part;
        const bool added = fd >= 0 && ioctl(fd, BLKPG, &arg) == 0;
        if (fd >= 0)
            close(fd);
        if (!added)
            return "";
    }
    const fs::path node = fs::path("/dev") / name;
    if (fs::exists(node))
        return node.string();
    unsigned maj, min;
    if (std::sscanf(slurp(sys / name / "dev").c_str(), "%u:%u", &maj, &min) !=
            2 ||
        mknod((dir / name).c_str(), S_IFBLK | 0600, makedev(maj, min)) != 0)
        return "";
    return (dir / name).string();
}

// Why loop devices cannot be set up here, or nullptr.
const char *no_loop_devices()
{
    if (windows_program())
        return "loop devices are Linux ones";
    if (geteuid() != 0)
        return "setting up loop devices takes root";
    if (access("/dev/loop-control", F_OK) != 0)
        return "there is no /dev/loop-control";
    if (output_of("losetup --version").empty())
        return "there is no losetup";
    return nullptr;
}

TEST_F(Cli, RefusesBlockDevicesThatShareStorage)
{
    if (const char *why = no_loop_devices())
        GTEST_SKIP() << why;
    const bytes text = partitioned_image(), other_text(2 * text.size(), '\0');
    const fs::path image = at("image"), other = at("other"), kept = at("kept"),
                   link = at("link"), copy = at("copy");
    spit(image, text);
    spit(other, other_text);
    spit(kept, text);
    loop_devices loops;
    const std::string disk = loops.attach(image, true);
    if (disk.empty()) // as in a container without the right to
        GTEST_SKIP() << "losetup could not set up a loop device";
    const std::string part = first_partition(disk, dir);
    if (part.empty())
        GTEST_SKIP() << "the kernel made no partition of " << disk;
    const std::string again = loops.attach(image),
                      elsewhere = loops.attach(other),
                      hidden = loops.attach(kept), nested = loops.attach(part),
                      hidden_again = loops.attach(kept);
    ASSERT_NE(again, "");
    ASSERT_NE(hidden_again, "");
    ASSERT_NE(nested, "");
    ASSERT_NE(elsewhere, "");
    ASSERT_NE(hidden, "");
    // The name the loop device knows leads nowhere now; only the link does.
    fs::create_hard_link(kept, link);
    fs::remove(kept);
    // The same on a file system whose device has a minor number of its own
    // (a tmpfs), which the kernel encodes apart from the major one.
    const fs::path shm = "/dev/shm/" + dir.filename().string(),
                   shm_image = shm / "image", shm_link = shm / "link";
    struct removed {
        fs::path p;
        ~removed() { fs::remove_all(p); }
    } shm_removed{shm};
    std::string shm_hidden, shm_again;
    if (fs::create_directories(shm)) {
        spit(shm_image, text);
        shm_hidden = loops.attach(shm_image);
        shm_again = loops.attach(shm_image);
        fs::create_hard_link(shm_image, shm_link);
        fs::remove(shm_image);
    }
    const std::string img = image.string(), lnk = link.string();

    struct device_case {
        std::vector<std::string> names;          // after the switch
        std::string in_path = {}, out_path = {}; // the standard streams
        bool refused = true;
    };
    const device_case cases[] = {
        {{disk, part}}, // a disk and its partition
        {{part, disk}},
        {{part}, "", disk}, // pembrix /ami2dos ${L}p1 1<>$L
        {{disk}, "", part},
        {{}, part, disk},
        {{disk, again}}, // two loop devices on one image
        {{part, again}},
        {{again}, "", disk},
        {{}, again, part},
        {{disk, img}}, // a loop device and the file behind it
        {{img, disk}},
        {{part, img}},
        {{img, part}},
        {{disk}, "", img},
        {{img}, "", again},
        {{}, img, part},
        {{nested, disk}}, // a loop device on the partition
        {{img, nested}},
        {{hidden, lnk}}, // where only the open device knows its file
        {{lnk, hidden}},
        {{hidden}, "", lnk},
        {{}, lnk, hidden},
        {{hidden, hidden_again}}, // two loop devices on one deleted image
        {{hidden_again, hidden}},
        // Storage of their own: converted. (other is large enough.)
        {{disk, elsewhere}, "", "", false},
        {{disk, copy.string()}, "", "", false},
        // The loop device that is standard input has nothing to do with
        // the output's.
        {{lnk, elsewhere}, hidden, "", false},
    };
    std::vector<device_case> all(std::begin(cases), std::end(cases));
    if (!shm_hidden.empty()) {
        all.push_back({{shm_hidden, shm_link.string()}});
        all.push_back({{shm_link.string(), shm_hidden}});
        // Where nothing lies under the image's file system.
        all.push_back({{shm_again, shm_hidden}});
    }
    for (const auto &c : all) {
        invocation inv{.args = {"/ami2dos"}};
        inv.args.insert(inv.args.end(), c.names.begin(), c.names.end());
        if (!c.in_path.empty())
            inv.stdin_path = c.in_path;
        if (!c.out_path.empty()) {
            inv.stdout_path = c.out_path;
            inv.stdout_flags = O_RDWR; // 1<>, which empties nothing
        }
        std::string what; // the command, as a shell would have it
        for (const std::string &n : c.names)
            what += n + " ";
        what += (c.in_path.empty() ? "" : "< " + c.in_path + " ") +
                (c.out_path.empty() ? "" : "1<> " + c.out_path);
        const bytes refusal =
            c.names.empty()
                ? "pembrix: error: Standard input and standard output are "
                  "the same file\n"
            : c.names.size() == 2
                ? "pembrix: error: Input file '" + c.names[0] +
                      "' and output file '" + c.names[1] +
                      "' are the same file\n"
                : "pembrix: error: Input file '" + c.names[0] +
                      "' and standard output are the same file\n";
        const result r = run(inv);
        EXPECT_EQ(r.status, c.refused ? 1 : 0) << what;
        EXPECT_EQ(r.err, banner + (c.refused ? refusal : "")) << what;
        ASSERT_TRUE(same(slurp(image), text)) << what;
        ASSERT_TRUE(same(slurp(link), text)) << what;
        if (!shm_hidden.empty()) {
            ASSERT_TRUE(same(slurp(shm_link), text)) << what;
        }
    }
    // Standard error on the loop device of the input's deleted name: not
    // even the banner goes there.
    const result r = run({.args = {"/ami2dos", lnk, copy.string()},
                          .stderr_path = hidden,
                          .stderr_flags = O_WRONLY});
    EXPECT_EQ(r.status, 1) << "2<> " << hidden;
    EXPECT_TRUE(same(slurp(link), text)) << "2<> " << hidden;
}

// A file on a file system whose device is the other side, or lies on it:
// writing the device would overwrite the file, and writing the file the
// device.
TEST_F(Cli, RefusesAFileOnTheDeviceItIsRead)
{
    if (const char *why = no_loop_devices())
        GTEST_SKIP() << why;
    if (output_of("command -v mkfs.ext4").empty())
        GTEST_SKIP() << "no mkfs.ext4";
    const fs::path image = at("image"), mnt = at("mnt");
    spit(image, partitioned_image());
    loop_devices loops;
    const std::string disk = loops.attach(image, true);
    if (disk.empty())
        GTEST_SKIP() << "losetup could not set up a loop device";
    const std::string part = first_partition(disk, dir);
    if (part.empty())
        GTEST_SKIP() << "the kernel made no partition of " << disk;
    fs::create_directories(mnt);
    ASSERT_NE(output_of("mkfs.ext4 -q " + part + " && echo made"), "");
    ASSERT_EQ(std::system(("mount " + part + " " + mnt.string()).c_str()), 0);
    struct unmounted {
        fs::path p;
        ~unmounted() { umount2(p.c_str(), MNT_DETACH); }
    } unmount{mnt};
    const bytes text = "line one\nline two\n";
    const std::string x = (mnt / "x").string(), y = (mnt / "y").string(),
                      img = image.string();
    spit(x, text);
    struct device_case {
        std::vector<std::string> names;
        std::string out_path = {};
        bool refused = true;
    };
    const device_case cases[] = {
        {{part, x}}, {{x, part}}, {{disk, x}}, {{x, disk}}, {{x, img}},
        {{img, x}},  {{x}, part}, {{x}, disk}, {{part}, x}, {{x, y}, "", false},
    };
    for (const auto &c : cases) {
        invocation inv{.args = {"/ami2dos"}};
        inv.args.insert(inv.args.end(), c.names.begin(), c.names.end());
        std::string what;
        for (const std::string &n : c.names)
            what += n + " ";
        if (!c.out_path.empty()) {
            inv.stdout_path = c.out_path;
            inv.stdout_flags = O_RDWR;
            what += "1<> " + c.out_path;
        }
        const std::string tail = c.names.size() == 2
                                     ? "' and output file '" + c.names[1] + "'"
                                     : "' and standard output";
        const result r = run(inv);
        EXPECT_EQ(r.status, c.refused ? 1 : 0) << what;
        EXPECT_EQ(r.err, banner + (c.refused ? "pembrix: error: Input file '" +
                                                   c.names[0] + tail +
                                                   " are the same file\n"
                                             : ""))
            << what;
        ASSERT_TRUE(same(slurp(x), text)) << what;
    }
}

// Loop devices each on the one before, the first on an image: however deep,
// the top one lies on the image; deeper than can be followed, the run is
// refused, as the top one may lie on anything, standard error (a file here)
// too, so that not even the banner is written.
TEST_F(Cli, FollowsALoopDeviceChainToItsEndOrRefuses)
{
    if (const char *why = no_loop_devices())
        GTEST_SKIP() << why;
    if (std::getenv("PEMBRIX_TEST_EXE"))
        GTEST_SKIP() << "which storage a device lies on is the same in every "
                        "kernel's build; the plain build's run checks it";
    const bytes text = repeat("line\n", 2000);
    const fs::path image = at("image"), other = at("other");
    spit(image, text);
    spit(other, text);
    loop_devices loops;
    std::vector<std::string> chain = {image.string()};
    // 40 is past what the program follows; 10 is within.
    while (chain.size() <= 40) {
        const std::string d = loops.attach(chain.back());
        if (d.empty())
            GTEST_SKIP() << "losetup could not set up " << chain.size()
                         << " loop devices";
        chain.push_back(d);
    }
    const std::string img = image.string(), oth = other.string();
    struct chain_case {
        std::string in, out;
        const char *verdict;
    };
    const chain_case cases[] = {
        {chain[10], img, "are"},
        {img, chain[10], "are"},
        {chain[10], oth, nullptr},
        {chain[40], img, ""}, // "" for no word at all
        {chain[40], oth, ""},
    };
    for (const auto &c : cases) {
        const result r = run({.args = {"/ami2dos", c.in, c.out}});
        EXPECT_EQ(r.status, c.verdict ? 1 : 0) << c.in << " " << c.out;
        const bytes message = !c.verdict ? banner
                              : *c.verdict
                                  ? banner + "pembrix: error: Input file '" +
                                        c.in + "' and output file '" + c.out +
                                        "' " + c.verdict + " the same file\n"
                                  : "";
        EXPECT_EQ(r.err, message) << c.in << " " << c.out;
        ASSERT_TRUE(same(slurp(image), text)) << c.in << " " << c.out;
    }
}

} // namespace
