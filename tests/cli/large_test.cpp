// More than 4 GiB through the program in a pipe, made up as it goes and
// checked as it comes back: no count or offset may wrap at 2^32, and memory
// must stay flat.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "child.h"

namespace {

using bytes = std::string;

// 61 bytes, prime to the 16000 of a read, so that as the lines go by the
// line end falls on every offset of a read, the CR LF of a DOS line on both
// sides of every boundary. Each line has characters that the mode changes.
struct pattern {
    const char *mode;
    bytes line, converted;

    friend void PrintTo(const pattern &p, std::ostream *os) { *os << p.mode; }
};

const pattern shrinking = {"/dos2ami",
                           "Caf\x82 na\x84ve \x9B\x80\xB3 the quick brown fox "
                           "jumps over the lazy dog!\r\n",
                           "Caf\xE9 na\xE4ve \xA2\xC7  the quick brown fox "
                           "jumps over the lazy dog!\n"};
const pattern growing = {"/ami2dos",
                         "Caf\xE9 na\xE4ve \xA2\xC7\xA0 the quick brown fox "
                         "jumps over the lazy dog!!\n",
                         "Caf\x82 na\x84ve \x9B\x80  the quick brown fox jumps "
                         "over the lazy dog!!\r\n"};

constexpr std::uint64_t large = (std::uint64_t{17} << 28) / 61 + 1; // lines

struct outcome {
    std::uint64_t in_bytes = 0, out_bytes = 0;
    std::uint64_t first_wrong = UINT64_MAX; // offset of the first bad byte
    child::ended end{};
    double seconds = 0;
    long early_kib = 0, late_kib = 0; // the program's peak, early and late
};

// The peak resident size of a running process since it started its
// program, or 0. Unlike the peak that wait reports, it does not count the
// memory of the test process that the child was forked from.
long peak_kib(pid_t pid)
{
    std::FILE *f =
        std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f)
        return 0;
    long kib = 0;
    char line[256];
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1)
            break;
    std::fclose(f);
    return kib;
}

// Writes `lines` copies of line into fd, a large block at a time.
void feed(int fd, const bytes &line, std::uint64_t lines)
{
    const std::uint64_t per_block = 16384;
    bytes block;
    for (std::uint64_t i = 0; i < per_block; ++i)
        block += line;
    while (lines > 0) {
        const std::uint64_t n = std::min(lines, per_block);
        if (!child::write_all(fd, block.data(),
                              static_cast<std::size_t>(n) * line.size()))
            return;
        lines -= n;
    }
}

outcome stream(const pattern &p, std::uint64_t lines)
{
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
#ifdef F_SETPIPE_SZ
    for (int fd : {in[1], out[0]})
        fcntl(fd, F_SETPIPE_SZ, 1 << 20); // fewer switches; fine if refused
#endif
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid =
        child::spawn({p.mode}, {.in = in[0], .out = out[1], .err = 2});
    close(in[0]);
    close(out[1]);
    std::thread feeder([&] {
        feed(in[1], p.line, lines);
        close(in[1]);
    });

    // The expected output repeats with the converted line; wanted[phase..]
    // is what comes next whatever the phase.
    const std::size_t period = p.converted.size(), room = 1 << 20;
    bytes wanted;
    while (wanted.size() < room + period)
        wanted += p.converted;
    std::vector<char> buf(room);
    outcome o;
    const std::uint64_t sample_every = 64 << 20;
    std::uint64_t next_sample = sample_every;
    for (;;) {
        const auto n = read(out[0], buf.data(), room);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        const auto got = static_cast<std::size_t>(n);
        const std::size_t phase = o.out_bytes % period;
        if (o.first_wrong == UINT64_MAX &&
            std::memcmp(buf.data(), wanted.data() + phase, got) != 0) {
            std::size_t i = 0;
            while (buf[i] == wanted[phase + i])
                ++i;
            o.first_wrong = o.out_bytes + i;
        }
        o.out_bytes += got;
        if (o.out_bytes >= next_sample) {
            if (const long kib = peak_kib(pid)) {
                if (!o.early_kib)
                    o.early_kib = kib;
                o.late_kib = kib;
            }
            next_sample += sample_every;
        }
    }
    close(out[0]);
    feeder.join();
    o.end = child::wait_for(pid);
    o.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count();
    o.in_bytes = lines * p.line.size();
    return o;
}

class Large : public testing::TestWithParam<pattern> {};

TEST_P(Large, StreamsMoreThan4GiBExactlyInFlatMemory)
{
    const pattern &p = GetParam();
    ASSERT_EQ(p.line.size(), 61u);
    const outcome big = stream(p, large);
    EXPECT_EQ(big.end.status, 0);
    EXPECT_GT(big.in_bytes, std::uint64_t{1} << 32);
    EXPECT_EQ(big.out_bytes, large * p.converted.size());
    EXPECT_EQ(big.first_wrong, UINT64_MAX)
        << "output differs from byte " << big.first_wrong;
    // The same buffers serve every read, so the peak after 64 MiB is the
    // peak after 4 GiB. A chunk record lost per read would add 9 MB; page
    // noise is a few hundred KiB.
    EXPECT_GT(big.early_kib, 0);
    EXPECT_LE(big.late_kib, big.early_kib + 1024);
    std::printf("%s: %llu bytes in, %llu out in %.1f s (%.0f MB/s); peak "
                "RSS %ld KiB after 64 MiB, %ld KiB at the end\n",
                p.mode, static_cast<unsigned long long>(big.in_bytes),
                static_cast<unsigned long long>(big.out_bytes), big.seconds,
                static_cast<double>(big.in_bytes) / big.seconds / 1e6,
                big.early_kib, big.late_kib);
}

INSTANTIATE_TEST_SUITE_P(Modes, Large, testing::Values(shrinking, growing),
                         [](const testing::TestParamInfo<pattern> &info) {
                             return std::string(info.param.mode + 1);
                         });

} // namespace
