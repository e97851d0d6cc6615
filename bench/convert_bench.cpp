// Throughput of convert per mode, of each kernel and of memcpy, on 16000-byte
// chunks of line-structured text, dense line ends and random bytes. Each
// iteration takes the next of 64 different chunks, as a run over a file does:
// one chunk over and over would let the branch predictor learn it. At the end
// a table gives each kernel's line-end operations as a fraction of its own
// translate, and every kernel figure as a fraction of memcpy, from calls
// timed in turn.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <pembrix/pembrix.h>

#include "chunk.h"
#include "common/modes.h"
#include "kernels/kernels.h"
#include "timed.h"

using namespace pembrix;

namespace {

enum corpus { text, dense, random_bytes };
const char *const corpus_names[] = {"text", "dense", "random"};

constexpr std::size_t chunks = 64;

// Lines of 20 to 110 letters with a few bytes above 0x7F, ended by eol.
std::vector<std::uint8_t> make(corpus c, const std::string &eol)
{
    std::mt19937 rng(42);
    std::vector<std::uint8_t> v;
    while (v.size() < chunks * chunk_size) {
        if (c == random_bytes) {
            v.push_back(static_cast<std::uint8_t>(rng()));
        } else if (c == dense) {
            const char three[] = {'\r', '\n', 'a'};
            v.push_back(static_cast<std::uint8_t>(three[rng() % 3]));
        } else {
            const unsigned len = 20 + rng() % 91;
            for (unsigned i = 0; i < len; ++i)
                v.push_back(rng() % 32 == 0  ? 0x80 + rng() % 128
                            : rng() % 6 == 0 ? ' '
                                             : 'a' + rng() % 26);
            v.insert(v.end(), eol.begin(), eol.end());
        }
    }
    v.resize(chunks * chunk_size);
    return v;
}

const std::string source_eol[] = {"\r\n", "\n", "\r\n", "\r", "\n", "\r"};

void bm_convert(benchmark::State &state, std::int16_t mode, corpus c)
{
    const auto input = make(c, source_eol[mode]);
    std::vector<std::uint8_t> buf(chunk_size), room(grown_size);
    convstate cs;
    std::size_t next = 0;
    for (auto _ : state) {
        std::memcpy(buf.data(), &input[next++ % chunks * chunk_size],
                    chunk_size);
        const std::size_t n = convert_bytes(mode, cs, buf, room.data());
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(room.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t{chunk_size});
}

// The same through the C interface, a stream carried from call to call.
void bm_api(benchmark::State &state, std::int16_t mode, corpus c)
{
    const auto input = make(c, source_eol[mode]);
    std::vector<std::uint8_t> buf(chunk_size), room(grown_size);
    pembrix_stream stream;
    pembrix_stream_init(&stream, mode);
    std::size_t next = 0;
    for (auto _ : state) {
        std::memcpy(buf.data(), &input[next++ % chunks * chunk_size],
                    chunk_size);
        const std::size_t n = pembrix_stream_convert(&stream, buf.data(),
                                                     chunk_size, room.data());
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(room.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t{chunk_size});
}

enum op { translate, drop_lf, insert_cr };
const char *const op_names[] = {"translate", "drop_lf_after_cr",
                                "insert_cr_before"};

// What each operation reads: insert puts a CR before each LF, the others
// find CR LF.
const char *eol_of(op o)
{
    return o == insert_cr ? "\n" : "\r\n";
}

// One call of operation o of kernel k on the chunk at in.
void run(const kernel &k, op o, const std::uint8_t *in, std::uint8_t *out,
         bool &after_cr)
{
    const convrow &row = convtab[dos2ami];
    if (o == translate)
        k.translate(row, in, out, chunk_size);
    else if (o == drop_lf)
        benchmark::DoNotOptimize(
            k.drop_lf_after_cr(row, in, out, chunk_size, after_cr));
    else
        benchmark::DoNotOptimize(
            k.insert_cr_before(row, LF, in, out, chunk_size));
    benchmark::ClobberMemory();
}

void bm_kernel(benchmark::State &state, const kernel &k, op o, corpus c)
{
    const auto input = make(c, eol_of(o));
    std::vector<std::uint8_t> out(2 * chunk_size);
    bool after_cr = false;
    std::size_t next = 0;
    for (auto _ : state)
        run(k, o, &input[next++ % chunks * chunk_size], out.data(), after_cr);
    state.SetBytesProcessed(state.iterations() * std::int64_t{chunk_size});
}

// A plain copy of the same chunks, the bound of any conversion in memory.
void bm_memcpy(benchmark::State &state, corpus c)
{
    const auto input = make(c, "\r\n");
    std::vector<std::uint8_t> out(chunk_size);
    std::size_t next = 0;
    for (auto _ : state) {
        std::memcpy(out.data(), &input[next++ % chunks * chunk_size],
                    chunk_size);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t{chunk_size});
}

using bench::timed;

// The table's figures come from calls timed one by one, each operation in
// turn on the same chunk: this machine's speed may change during a run, and
// figures taken minutes apart would make the fractions drift with it.
void print_fractions()
{
    constexpr int rounds = 10000;
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
    std::printf("\nIn memory, GB/s, medians of %d calls of each, taken in "
                "turn; drop and insert as fractions of the same kernel's "
                "translate; every figure as a fraction of memcpy\n",
                rounds);
    std::printf("%-7s %-7s %7s %6s %6s %6s %7s %7s %6s %6s %6s\n", "kernel",
                "corpus", "memcpy", "trans", "drop", "insert", "drop/tr",
                "ins/tr", "tr/mc", "dr/mc", "in/mc");
    std::vector<std::uint8_t> out(2 * chunk_size);
    for (const kernel &k : kernels())
        for (corpus c : {text, dense, random_bytes}) {
            std::vector<std::uint8_t> input[3];
            for (op o : {translate, drop_lf, insert_cr})
                input[o] = make(c, eol_of(o));
            // The nanoseconds of each call: the three operations, memcpy.
            std::vector<double> ns[4];
            bool after_cr = false;
            for (int r = 0; r < rounds; ++r) {
                const std::size_t at = r % chunks * chunk_size;
                for (op o : {translate, drop_lf, insert_cr}) {
                    const std::uint8_t *in = &input[o][at];
                    ns[o].push_back(
                        timed([&] { run(k, o, in, out.data(), after_cr); }));
                }
                ns[3].push_back(timed([&] {
                    std::memcpy(out.data(), &input[translate][at], chunk_size);
                    benchmark::ClobberMemory();
                }));
            }
            double gbps[4];
            for (int w = 0; w < 4; ++w) {
                std::sort(ns[w].begin(), ns[w].end());
                gbps[w] = chunk_size / ns[w][ns[w].size() / 2];
            }
            const double t = gbps[translate], d = gbps[drop_lf],
                         in = gbps[insert_cr], mc = gbps[3];
            std::printf("%-7s %-7s %7.2f %6.2f %6.2f %7.2f %7.2f %6.2f %6.3f "
                        "%6.3f %6.3f\n",
                        k.name, corpus_names[c], mc, t, d, in, ratio(d, t),
                        ratio(in, t), ratio(t, mc), ratio(d, mc),
                        ratio(in, mc));
        }
}

// The guess over the same chunks, one stream of evidence for all of them.
void bm_guess(benchmark::State &state, corpus c)
{
    const auto input = make(c, "\r\n");
    pembrix_evidence e;
    pembrix_evidence_init(&e);
    std::size_t next = 0;
    for (auto _ : state) {
        pembrix_guess_add(&e, &input[next++ % chunks * chunk_size], chunk_size);
        benchmark::DoNotOptimize(e);
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t{chunk_size});
}

// The guess beside each kernel's translate, the guess running that
// kernel's counter, from calls timed in turn as in print_fractions.
void print_guess()
{
    constexpr int rounds = 10000;
    std::printf("\nGuess beside translate, each kernel, GB/s, medians of %d "
                "calls of each, taken in turn\n",
                rounds);
    std::printf("%-7s %-7s %7s %7s %8s\n", "kernel", "corpus", "trans", "guess",
                "guess/tr");
    std::vector<std::uint8_t> out(chunk_size);
    for (const kernel &k : kernels()) {
        use_kernel(k);
        for (corpus c : {text, dense, random_bytes}) {
            const auto input = make(c, "\r\n");
            pembrix_evidence e;
            pembrix_evidence_init(&e);
            std::vector<double> ns[2];
            for (int r = 0; r < rounds; ++r) {
                const std::uint8_t *in = &input[r % chunks * chunk_size];
                ns[0].push_back(timed([&] {
                    k.translate(convtab[dos2ami], in, out.data(), chunk_size);
                    benchmark::ClobberMemory();
                }));
                ns[1].push_back(timed([&] {
                    pembrix_guess_add(&e, in, chunk_size);
                    benchmark::DoNotOptimize(e);
                }));
            }
            double gbps[2];
            for (int w = 0; w < 2; ++w) {
                std::sort(ns[w].begin(), ns[w].end());
                gbps[w] = chunk_size / ns[w][ns[w].size() / 2];
            }
            std::printf("%-7s %-7s %7.2f %7.2f %8.3f\n", k.name,
                        corpus_names[c], gbps[0], gbps[1], gbps[1] / gbps[0]);
        }
    }
    use_kernel(best_kernel());
}

} // namespace

int main(int argc, char **argv)
{
    for (std::int16_t m = 0; m < std::int16_t{table_mode_count}; ++m)
        for (corpus c : {text, dense, random_bytes})
            benchmark::RegisterBenchmark((std::string("convert/") +
                                          mode_names[m] + "/" + corpus_names[c])
                                             .c_str(),
                                         bm_convert, m, c);
    for (std::int16_t m = 0; m < std::int16_t{table_mode_count}; ++m)
        for (corpus c : {text, dense, random_bytes})
            benchmark::RegisterBenchmark(
                (std::string("api/") + mode_names[m] + "/" + corpus_names[c])
                    .c_str(),
                bm_api, m, c);
    for (corpus c : {text, dense, random_bytes})
        benchmark::RegisterBenchmark(
            (std::string("memcpy/") + corpus_names[c]).c_str(), bm_memcpy, c);
    for (corpus c : {text, dense, random_bytes})
        benchmark::RegisterBenchmark(
            (std::string("guess/") + corpus_names[c]).c_str(), bm_guess, c);
    for (const kernel &k : kernels())
        for (op o : {translate, drop_lf, insert_cr})
            for (corpus c : {text, dense, random_bytes})
                benchmark::RegisterBenchmark((std::string("kernel/") + k.name +
                                              "/" + op_names[o] + "/" +
                                              corpus_names[c])
                                                 .c_str(),
                                             bm_kernel, k, o, c);
    // --no-tables leaves out the tables at the end, for counting the
    // instructions of one benchmark (perf stat).
    bool tables = true;
    for (int a = 1; a < argc; ++a)
        if (std::strcmp(argv[a], "--no-tables") == 0) {
            tables = false;
            for (int b = a; b < argc; ++b)
                argv[b] = argv[b + 1];
            --argc;
            break;
        }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (tables) {
        print_fractions();
        print_guess();
    }
    benchmark::Shutdown();
}
