// Storage identity on Linux: which places hold a file's bytes (the file, the
// file systems and block devices under it, the files behind loop devices),
// what overlayfs and FUSE mounts put in front of a file, and a look at the
// bytes where nothing else can tell. No heap here: memory may be what ran
// out.
#include "identity.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/loop.h>
#include <span>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

namespace pembrix {
namespace {

// Where a file's bytes are: a block device by its number, anything else by
// its file system and inode.
struct place {
    bool block;
    dev_t dev;
    ino_t ino;
    bool operator==(const place &) const = default;
};

place place_of(const struct stat &st)
{
    return S_ISBLK(st.st_mode) ? place{true, st.st_rdev, 0}
                               : place{false, st.st_dev, st.st_ino};
}

// File systems whose files can be another file system's files under a
// device and inode of their own: FUSE, overlayfs, aufs, NFS, SMB, 9p and
// eCryptfs.
bool can_hide_identity(const struct statfs &fs)
{
    switch (static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFu) {
    case 0x65735546: // FUSE
    case 0x794C7630: // overlayfs
    case 0x61756673: // aufs
    case 0x6969:     // NFS
    case 0xFF534D42: // CIFS
    case 0xFE534D42: // SMB2
    case 0x01021997: // 9p
    case 0xF15F:     // eCryptfs
        return true;
    default:
        return false;
    }
}

// Reads what /sys says of a block device (what: a file there) into buf,
// without the line end. (pread, as for every file here but the input.)
bool read_sys(dev_t dev, const char *what, std::span<char> buf)
{
    char path[96];
    std::snprintf(path, sizeof path, "/sys/dev/block/%u:%u/%s", major(dev),
                  minor(dev), what);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::size_t len = 0;
    for (ssize_t n = 1; n > 0 && len + 1 < buf.size();) {
        n = ::pread(fd, &buf[len], buf.size() - 1 - len,
                    static_cast<off_t>(len));
        len += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    ::close(fd);
    if (len > 0 && buf[len - 1] == '\n')
        --len;
    buf[len] = '\0';
    return len > 0;
}

bool is_block_device(dev_t dev)
{
    char text[32];
    return read_sys(dev, "dev", text);
}

using path_text = std::array<char, PATH_MAX>;

// Where a descriptor or name leads, as an absolute path without links; false
// where there is none (a pipe, a deleted file).
bool real_path(side s, path_text &out)
{
    if (s.fd < 0)
        return ::realpath(s.name, out.data()) != nullptr;
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", s.fd);
    const ssize_t n = ::readlink(link, out.data(), out.size() - 1);
    if (n <= 0 || out[0] != '/')
        return false;
    out[static_cast<std::size_t>(n)] = '\0';
    return !std::string_view(out.data()).ends_with(" (deleted)");
}

// Copies text from /proc/self/mountinfo into out, undoing its escapes: \ooo
// for a space and the like, and \: and \, within overlayfs's options.
bool unescape(std::string_view text, std::span<char> out)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' && i + 3 < text.size() && text[i + 1] >= '0' &&
            text[i + 1] <= '3' && text[i + 2] >= '0' && text[i + 2] <= '7' &&
            text[i + 3] >= '0' && text[i + 3] <= '7') {
            c = static_cast<char>((text[i + 1] - '0') * 64 +
                                  (text[i + 2] - '0') * 8 +
                                  (text[i + 3] - '0'));
            i += 3;
        } else if (c == '\\' && i + 1 < text.size()) {
            c = text[++i];
        }
        if (n + 1 >= out.size())
            return false;
        out[n++] = c;
    }
    out[n] = '\0';
    return true;
}

// The mount of a path on device dev, as /proc/self/mountinfo tells it.
struct mount {
    path_text root, point, source;
    char type[64];
    char options[16384];
};

std::string_view field(std::string_view &line)
{
    const std::size_t end = std::min(line.find(' '), line.size());
    const std::string_view f = line.substr(0, end);
    line.remove_prefix(std::min(end + 1, line.size()));
    return f;
}

// Whether a line describes the mount of dev that holds path, deeper than the
// one found so far; if so, it is taken into m.
bool take_mount(std::string_view line, dev_t dev, const char *path, mount &m,
                std::size_t &depth)
{
    field(line); // mount id
    field(line); // parent id
    unsigned maj, min;
    char number[32];
    const std::string_view numbers = field(line);
    if (numbers.size() >= sizeof number)
        return false;
    numbers.copy(number, numbers.size());
    number[numbers.size()] = '\0';
    if (std::sscanf(number, "%u:%u", &maj, &min) != 2 ||
        makedev(maj, min) != dev)
        return false;
    const std::string_view root = field(line), point = field(line);
    path_text p;
    if (!unescape(point, p))
        return false;
    const std::string_view at = p.data(), whole = path;
    const bool holds =
        at == "/" || (whole.starts_with(at) &&
                      (whole.size() == at.size() || whole[at.size()] == '/'));
    if (!holds || at.size() < depth)
        return false;
    while (!line.empty() && field(line) != "-") {
    }
    const std::string_view type = field(line), source = field(line);
    if (!unescape(root, m.root) || !unescape(source, m.source) ||
        type.size() >= sizeof m.type || line.size() >= sizeof m.options)
        return false;
    m.point = p;
    type.copy(m.type, type.size());
    m.type[type.size()] = '\0';
    line.copy(m.options, line.size());
    m.options[line.size()] = '\0';
    depth = at.size();
    return true;
}

// The deepest mount of dev that holds path; false where none is told.
bool find_mount(dev_t dev, const char *path, mount &m)
{
    const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    static char text[1 << 16];
    std::size_t held = 0, depth = 0;
    off_t offset = 0;
    bool found = false, whole = true;
    for (;;) {
        const ssize_t n = ::pread(fd, text + held, sizeof text - held, offset);
        if (n < 0) {
            whole = false;
            break;
        }
        held += static_cast<std::size_t>(n);
        offset += n;
        std::string_view rest(text, held);
        for (std::size_t end; (end = rest.find('\n')) != rest.npos;) {
            found |= take_mount(rest.substr(0, end), dev, path, m, depth);
            rest.remove_prefix(end + 1);
        }
        if (n == 0)
            break;
        if (rest.size() == sizeof text) { // a line longer than the buffer
            whole = false;
            break;
        }
        std::memmove(text, rest.data(), rest.size());
        held = rest.size();
    }
    ::close(fd);
    return found && whole;
}

// Every place that holds a file's bytes. Its own places come first: the
// file, and the files a mount shows it for (an overlayfs layer's, a FUSE
// file system's source); then what lies under them: a partition's whole
// disk, the file behind a loop device, which may lie on a block device in
// turn, the block device of a file's file system. Device-mapper and md
// devices are not followed.
class holders {
  public:
    // fd, when open on the file, tells exactly which file a loop device
    // lies on, also where its name no longer leads there.
    holders(side s, const struct stat &st)
    {
        add(place_of(st), true, false);
        if (S_ISBLK(st.st_mode)) {
            walk(st.st_rdev, s.fd);
            return;
        }
        if (!S_ISREG(st.st_mode))
            return;
        on_file_system(st);
        struct statfs fs;
        if ((s.fd >= 0 ? ::fstatfs(s.fd, &fs) : ::statfs(s.name, &fs)) != 0 ||
            !can_hide_identity(fs))
            return;
        hidden_ = true;
        path_text path;
        if (real_path(s, path))
            see_through(path.data(), st, 0);
    }

    // Whether writing to one would reach the other: one's own place holds
    // the other, or both lie on one file behind a loop device, a block
    // device being one of them (two files on one file system are apart).
    bool overlap(const holders &other) const
    {
        if (holds_own(other) || other.holds_own(*this))
            return true;
        if (!at_[0].p.block && !other.at_[0].p.block)
            return false;
        for (std::size_t i = 0; i < n_; ++i)
            for (std::size_t j = 0; j < other.n_; ++j)
                if (at_[i].behind_loop && other.at_[j].behind_loop &&
                    at_[i].p == other.at_[j].p)
                    return true;
        return false;
    }
    // Whether there was more than this holds room for.
    bool cut_short() const { return cut_short_; }
    // Whether the file is on a file system that can hide its identity.
    bool hidden() const { return hidden_; }

  private:
    static constexpr std::size_t capacity = 32;
    // How many mounts deep a file is looked for behind overlayfs or FUSE.
    static constexpr int mount_depth = 4;

    struct entry {
        place p;
        bool own; // the file itself, not what it lies on
        bool behind_loop;
    };

    bool holds_own(const holders &other) const
    {
        for (std::size_t i = 0; i < n_; ++i)
            for (std::size_t j = 0; j < other.n_; ++j)
                if (at_[i].own && at_[i].p == other.at_[j].p)
                    return true;
        return false;
    }

    bool add(const place &p, bool own, bool behind_loop)
    {
        if (n_ == capacity) {
            cut_short_ = true;
            return false;
        }
        at_[n_++] = {p, own, behind_loop};
        return true;
    }

    // The block device a file's file system is on, and what that lies on.
    void on_file_system(const struct stat &st)
    {
        if (is_block_device(st.st_dev) &&
            add({true, st.st_dev, 0}, false, false))
            walk(st.st_dev, -1);
    }

    // From a block device down: partitions to their disks, loop devices to
    // the files behind them, those files to their file systems' devices.
    void walk(dev_t dev, int fd)
    {
        char text[PATH_MAX + 16];
        for (;;) {
            unsigned maj, min;
            if (read_sys(dev, "partition", text) &&
                read_sys(dev, "../dev", text) &&
                std::sscanf(text, "%u:%u", &maj, &min) == 2) {
                dev = makedev(maj, min);
                if (!add({true, dev, 0}, false, false))
                    return;
            }
            if (!read_sys(dev, "loop/backing_file", text))
                return;
            loop_info64 info = {}; // Valgrind cannot tell the call fills it
            const int top = std::exchange(fd, -1); // fd is for the first only
            bool next = false;
            dev_t under = 0;
            if (top >= 0 && ::ioctl(top, LOOP_GET_STATUS64, &info) == 0) {
                const place file = loop_file(info);
                if (!add(file, false, true))
                    return;
                next = true;
                under = file.dev;
            }
            // Its name may lead nowhere (deleted) or elsewhere (another
            // mount namespace); the open device tells the truth above.
            struct stat behind;
            if (::stat(text, &behind) == 0) {
                if (!add(place_of(behind), false, true))
                    return;
                if (S_ISBLK(behind.st_mode)) {
                    dev = behind.st_rdev;
                    continue;
                }
                under = next ? under : behind.st_dev;
                next = true;
            }
            if (!next || !is_block_device(under) ||
                !add({true, under, 0}, false, false))
                return;
            dev = under;
        }
    }

    // The files that an overlayfs or FUSE file at path (absolute, without
    // links) shows: the same relative path in each layer, or in the FUSE
    // file system's source folder (bindfs and the like).
    void see_through(const char *path, const struct stat &st, int depth)
    {
        mount m;
        if (depth == mount_depth || !find_mount(st.st_dev, path, m))
            return;
        // The path within the mounted file system.
        const std::string_view root = m.root.data(),
                               inside = path + std::strlen(m.point.data()) -
                                        (std::strcmp(m.point.data(), "/") == 0);
        const std::string_view type = m.type;
        if (type == "overlay") {
            for (std::string_view opts = m.options; !opts.empty();) {
                std::size_t end = 0;
                while (end < opts.size() && opts[end] != ',')
                    end += opts[end] == '\\' ? 2 : 1;
                const std::string_view opt = opts.substr(0, end);
                opts.remove_prefix(std::min(end + 1, opts.size()));
                for (const std::string_view key :
                     {"upperdir=", "lowerdir=", "lowerdir+=", "datadir+="})
                    if (opt.starts_with(key))
                        layers(opt.substr(key.size()), root, inside, depth);
            }
        } else if (type == "fuse" || type == "fuseblk" ||
                   type.starts_with("fuse.")) {
            struct stat source;
            if (m.source[0] != '/' || ::stat(m.source.data(), &source) != 0)
                return;
            if (S_ISDIR(source.st_mode))
                shown(m.source.data(), root, inside, depth);
            else if (S_ISBLK(source.st_mode) &&
                     add({true, source.st_rdev, 0}, false, false))
                walk(source.st_rdev, -1); // ntfs-3g and the like
        }
    }

    // overlayfs's layers, split at each colon that no backslash escapes.
    void layers(std::string_view list, std::string_view root,
                std::string_view inside, int depth)
    {
        while (!list.empty()) {
            std::size_t end = 0;
            while (end < list.size() && list[end] != ':')
                end += list[end] == '\\' ? 2 : 1;
            path_text dir;
            if (unescape(list.substr(0, std::min(end, list.size())), dir))
                shown(dir.data(), root, inside, depth);
            list.remove_prefix(std::min(end + 1, list.size()));
        }
    }

    // The file at dir, root and inside joined, if there is one: it holds
    // the same bytes as the file seen through the mount.
    void shown(const char *dir, std::string_view root, std::string_view inside,
               int depth)
    {
        // A relative name (overlayfs keeps the one it was given) is
        // relative to where the mount was made, which is not known.
        if (dir[0] != '/')
            return;
        path_text path;
        const int n = std::snprintf(
            path.data(), path.size(), "%s%.*s%.*s", dir,
            root == "/" ? 0 : static_cast<int>(root.size()), root.data(),
            static_cast<int>(inside.size()), inside.data());
        struct stat st;
        if (n < 0 || static_cast<std::size_t>(n) >= path.size() ||
            ::stat(path.data(), &st) != 0 || !S_ISREG(st.st_mode) ||
            !add(place_of(st), true, false))
            return;
        on_file_system(st);
        struct statfs fs;
        path_text real;
        if (::statfs(path.data(), &fs) == 0 && can_hide_identity(fs) &&
            ::realpath(path.data(), real.data()))
            see_through(real.data(), st, depth + 1);
    }

    // The kernel gives the file's device number in its own encoding.
    static place loop_file(const loop_info64 &info)
    {
        const auto d = info.lo_device;
        return {false,
                makedev((d >> 8) & 0xfff, (d & 0xff) | ((d >> 12) & 0xfff00)),
                static_cast<ino_t>(info.lo_inode)};
    }

    std::array<entry, capacity> at_;
    std::size_t n_ = 0;
    bool cut_short_ = false, hidden_ = false;
};

bool stat_of(side s, struct stat &st)
{
    return (s.fd >= 0 ? ::fstat(s.fd, &st) : ::stat(s.name, &st)) == 0;
}

// A descriptor of its own to read the file through, or -1.
int open_for_reading(side s)
{
    char link[32];
    if (s.fd >= 0)
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", s.fd);
    return ::open(s.fd >= 0 ? link : s.name,
                  O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

bool same_time(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether two regular files have the same size, the same times of the last
// change to their bytes and to their inode, to the nanosecond, and the same
// first and last 4 KiB: what a file seen twice has. A copy that kept the
// time (cp -p) got a new inode change time. One that cannot be read is
// taken to be alike.
bool look_alike(side a, const struct stat &sa, side b, const struct stat &sb)
{
    if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) ||
        sa.st_size != sb.st_size || sa.st_size == 0 ||
        !same_time(sa.st_mtim, sb.st_mtim) ||
        !same_time(sa.st_ctim, sb.st_ctim))
        return false;
    const int fa = open_for_reading(a), fb = open_for_reading(b);
    bool alike = fa < 0 || fb < 0;
    if (!alike) {
        static char ba[4096], bb[4096];
        const off_t last = std::max<off_t>(0, sa.st_size - 4096);
        alike = true;
        for (const off_t at : {off_t{0}, last}) {
            const ssize_t na = ::pread(fa, ba, sizeof ba, at),
                          nb = ::pread(fb, bb, sizeof bb, at);
            alike = alike && na == nb &&
                    (na <= 0 ||
                     std::memcmp(ba, bb, static_cast<std::size_t>(na)) == 0);
        }
    }
    for (const int fd : {fa, fb})
        if (fd >= 0)
            ::close(fd);
    return alike;
}

} // namespace

sameness same_storage(side a, side b)
{
    struct stat sa, sb;
    if (!stat_of(a, sa) || !stat_of(b, sb))
        return sameness::apart;
    // Writing to a terminal or to /dev/null cannot reach what is read, nor
    // can writing to a socket, whose other end is someone else.
    for (const mode_t m : {sa.st_mode, sb.st_mode})
        if (S_ISCHR(m) || S_ISSOCK(m))
            return sameness::apart;
    const holders ha(a, sa), hb(b, sb);
    if (ha.overlap(hb))
        return sameness::same;
    if (ha.cut_short() || hb.cut_short())
        return sameness::alike;
    if ((ha.hidden() || hb.hidden()) && look_alike(a, sa, b, sb))
        return sameness::alike;
    return sameness::apart;
}

} // namespace pembrix
