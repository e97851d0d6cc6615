// The modes to and from UTF-8 in memory, beside the same kernel's translate,
// on the prose of tests/cli/guess/ in each set: GB/s of input, medians of
// calls of each timed in turn on 16000-byte chunks, as convert_bench's
// tables are; and each mode's fraction of translate's speed, round by round
// on the same chunk, as its median and the bad side of its 90th percentile.
//
//     utf8_bench tests/cli/guess
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "chunk.h"
#include "common/convtab.h"
#include "common/modes.h"
#include "kernels/kernels.h"
#include "timed.h"

using namespace pembrix;

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr std::size_t chunks = 64;

using bench::timed;

// The prose, as often as it takes to fill the chunks.
bytes repeated(const bytes &text, std::size_t size)
{
    bytes v;
    while (v.size() < size)
        v.insert(v.end(), text.begin(), text.end());
    v.resize(size);
    return v;
}

bytes converted(std::int16_t mode, const bytes &in)
{
    bytes out(growth(mode) * in.size() + held_output(mode));
    convstate s;
    std::size_t n = convert_bytes(mode, s, in, out.data());
    n += finish_bytes(mode, s, out.data() + n);
    out.resize(n);
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PROSE_FOLDER\n", argv[0]);
        return 1;
    }
    bytes prose;
    std::vector<std::filesystem::path> files;
    for (const auto &e : std::filesystem::directory_iterator(argv[1]))
        files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto &f : files) {
        std::ifstream in(f, std::ios::binary);
        prose.insert(prose.end(), std::istreambuf_iterator<char>(in), {});
    }
    const std::size_t size = chunks * chunk_size;
    const bytes utf = repeated(prose, size);

    constexpr int rounds = 5000;
    std::printf("In memory, GB/s of input, medians of %d calls of each on "
                "16000-byte chunks, taken in turn: the prose of %s in "
                "each set\n",
                rounds, argv[1]);
    std::printf("Fractions of translate's speed per round: the median, and "
                "the 10th percentile (9 rounds in 10 reach it)\n");
    std::printf("%-7s %-4s %7s %7s %7s %8s %8s %8s %8s\n", "kernel", "set",
                "trans", "X2utf", "utf2X", "X2utf/tr", "p90", "utf2X/tr",
                "p90");
    const char *const sets[] = {"dos", "ami", "mac"};
    std::vector<std::uint8_t> out(3 * chunk_size + 8);
    for (const kernel &k : kernels()) {
        use_kernel(k);
        for (int s = 0; s < 3; ++s) {
            const auto into = static_cast<std::int16_t>(dos2utf + s);
            const auto from = static_cast<std::int16_t>(utf2dos + s);
            // The set's text in its own line ends, made from the prose.
            const bytes set_text = repeated(converted(from, prose), size);
            std::vector<double> ns[3];
            convstate a, b;
            for (int r = 0; r < rounds; ++r) {
                const std::size_t at = r % chunks * chunk_size;
                const std::span<const std::uint8_t> x{&set_text[at],
                                                      chunk_size};
                const std::span<const std::uint8_t> u{&utf[at], chunk_size};
                ns[0].push_back(timed([&] {
                    k.translate(convtab[dos2ami], x.data(), out.data(),
                                chunk_size);
                }));
                ns[1].push_back(
                    timed([&] { convert_bytes(into, a, x, out.data()); }));
                ns[2].push_back(
                    timed([&] { convert_bytes(from, b, u, out.data()); }));
            }
            // Each mode's fraction of translate per round, on the same
            // chunk: its median, and the bad side of its 90th percentile.
            double fraction[2][2];
            for (int w = 1; w < 3; ++w) {
                std::vector<double> f;
                for (int r = 0; r < rounds; ++r)
                    f.push_back(ns[0][r] / ns[w][r]);
                std::sort(f.begin(), f.end());
                fraction[w - 1][0] = f[f.size() / 2];
                fraction[w - 1][1] = f[f.size() / 10];
            }
            double gbps[3];
            for (int w = 0; w < 3; ++w) {
                std::sort(ns[w].begin(), ns[w].end());
                gbps[w] = chunk_size / ns[w][ns[w].size() / 2];
            }
            std::printf("%-7s %-4s %7.2f %7.2f %7.2f %8.3f %8.3f %8.3f %8.3f\n",
                        k.name, sets[s], gbps[0], gbps[1], gbps[2],
                        fraction[0][0], fraction[0][1], fraction[1][0],
                        fraction[1][1]);
        }
    }
    use_kernel(best_kernel());
}
