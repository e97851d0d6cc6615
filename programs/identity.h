// Whether two files are one: storage identity through links, loop devices,
// partitions and the mounts that hide a file's device and inode.
#pragma once

namespace pembrix {

enum class sameness {
    apart,
    // The same regular file, FIFO or block storage, seen from both sides.
    same,
    // Nothing tells them apart, where a file system can hide a file's
    // identity, or the devices under them lie too deep to follow.
    alike,
};

// Whether writing to b could overwrite a or feed back into it; each is a
// descriptor, a name that need not exist (which is not opened), or both
// (name is then where fd was opened, or null). A terminal or another
// character device, such as /dev/null, can be both; so can a socket, which
// never gives back what is written to it.
struct side {
    int fd = -1;
    const char *name = nullptr;
};
sameness same_storage(side a, side b);

} // namespace pembrix
