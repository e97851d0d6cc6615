// The block writer passes on every byte, in order, whatever the sizes of the
// pieces committed to it, as the driver commits them: pieces that fill a
// block exactly, cross its end, or are empty.
//
// Input: a byte giving 1 to 64 piece sizes, then two bytes for each, its
// size (scaled to at most the writer's slack, less than the room it always
// has); the data, repeated to the length the pieces need.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "file.h"
#include "writer.h"

using namespace pembrix;

namespace {

[[noreturn]] void mismatch(const char *what)
{
    std::fprintf(stderr, "mismatch: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *p, std::size_t n)
{
    const std::uint8_t *end = p + n;
    auto byte = [&] { return p < end ? *p++ : std::uint8_t{0}; };
    constexpr std::size_t most = block_writer::slack;
    std::vector<std::size_t> pieces(byte() % 64 + 1);
    std::size_t total = 0;
    for (auto &s : pieces) {
        const std::size_t hi = byte(), lo = byte();
        s = (hi << 8 | lo) * most / 0xFFFF;
        total += s;
    }
    const std::vector<std::uint8_t> data(p, end);
    std::vector<std::uint8_t> want(total);
    for (std::size_t i = 0; i < total; ++i)
        want[i] =
            data.empty() ? static_cast<std::uint8_t>(i) : data[i % data.size()];

    char name[] = "/tmp/fuzz-block-writer-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0 || unlink(name) != 0)
        mismatch("no scratch file");
    {
        file out =
            file::open_output(("/proc/self/fd/" + std::to_string(fd)).c_str());
        alignas(4096) static std::array<std::uint8_t, block_writer::buffer_size>
            buffer;
        block_writer w(out, buffer);
        std::size_t at = 0;
        for (const std::size_t s : pieces) {
            std::copy_n(want.data() + at, s, w.room());
            if (!w.commit(s))
                mismatch("write failed");
            at += s;
        }
        if (!w.flush() || !out.close())
            mismatch("flush failed");
    }
    std::vector<std::uint8_t> got(want.size() + 1);
    const auto r = pread(fd, got.data(), got.size(), 0);
    close(fd);
    if (r != static_cast<ssize_t>(want.size()))
        mismatch("length");
    got.resize(want.size());
    if (got != want)
        mismatch("bytes");
    return 0;
}
