// Throughput of convert per mode, and of each kernel, on 16000-byte chunks of
// line-structured text, dense line ends and random bytes. Each iteration takes
// the next of 64 different chunks, as a run over a file does: one chunk over
// and over would let the branch predictor learn it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <pembrix/pembrix.h>

#include "kernels.h"
#include "pembrix.h"

using namespace pembrix;

namespace {

enum corpus { text, dense, random_bytes };
const char *const corpus_names[] = {"text", "dense", "random"};
const char *const mode_names[] = {"dos2ami", "ami2dos", "dos2mac",
                                  "mac2dos", "ami2mac", "mac2ami"};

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
        chunk in{static_cast<std::int16_t>(chunk_size), buf.data()};
        chunk into{0, room.data()};
        chunk *out = convert(&in, mode, cs, &into);
        benchmark::DoNotOptimize(out->data);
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

void bm_kernel(benchmark::State &state, const kernel &k, op o, corpus c)
{
    const auto input = make(c, o == insert_cr ? "\n" : "\r\n");
    std::vector<std::uint8_t> out(2 * chunk_size);
    const convrow &row = convtab[dos2ami];
    bool after_cr = false;
    std::size_t next = 0;
    for (auto _ : state) {
        const std::uint8_t *in = &input[next++ % chunks * chunk_size];
        if (o == translate)
            k.translate(row, in, out.data(), chunk_size);
        else if (o == drop_lf)
            benchmark::DoNotOptimize(
                k.drop_lf_after_cr(row, in, out.data(), chunk_size, after_cr));
        else
            benchmark::DoNotOptimize(
                k.insert_cr_before(row, LF, in, out.data(), chunk_size));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t{chunk_size});
}

} // namespace

int main(int argc, char **argv)
{
    for (std::int16_t m = 0; m < std::int16_t{mode_count}; ++m)
        for (corpus c : {text, dense, random_bytes})
            benchmark::RegisterBenchmark((std::string("convert/") +
                                          mode_names[m] + "/" + corpus_names[c])
                                             .c_str(),
                                         bm_convert, m, c);
    for (std::int16_t m = 0; m < std::int16_t{mode_count}; ++m)
        for (corpus c : {text, dense, random_bytes})
            benchmark::RegisterBenchmark(
                (std::string("api/") + mode_names[m] + "/" + corpus_names[c])
                    .c_str(),
                bm_api, m, c);
    for (const kernel &k : kernels())
        for (op o : {translate, drop_lf, insert_cr})
            for (corpus c : {text, dense, random_bytes})
                benchmark::RegisterBenchmark((std::string("kernel/") + k.name +
                                              "/" + op_names[o] + "/" +
                                              corpus_names[c])
                                                 .c_str(),
                                             bm_kernel, k, o, c);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
