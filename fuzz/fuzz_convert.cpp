// For any input and mode: convert, fed in chunks as the driver feeds it,
// equals the byte-at-a-time reference over the whole input; and every
// translation kernel this CPU runs equals the scalar one, misaligned and in
// place, for every row.
//
// Input: a mode byte; a byte giving 1 to 4 chunk sizes, then two bytes for
// each (1 to chunk_size); two bytes of kernel alignment offsets; the data.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "convtab.h"
#include "kernels.h"
#include "pembrix.h"
#include "reference.h"

using namespace pembrix;

namespace {

struct reader {
    const std::uint8_t *p, *end;
    std::uint8_t byte() { return p < end ? *p++ : 0; }
};

[[noreturn]] void mismatch(const char *what, std::size_t detail)
{
    std::fprintf(stderr, "mismatch: %s (%zu)\n", what, detail);
    std::abort();
}

void check_chunked(std::int16_t mode, std::string_view data,
                   const std::vector<std::size_t> &sizes)
{
    const check::bytes want = check::reference(mode, data);
    if (check::convert_in_chunks(mode, data, sizes) != want)
        mismatch("chunks of the sizes drawn", static_cast<std::size_t>(mode));
    if (check::convert_in_chunks(mode, data) != want)
        mismatch("chunks as the driver reads", static_cast<std::size_t>(mode));
}

void check_kernels(std::string_view data, std::size_t in_off,
                   std::size_t out_off)
{
    const std::size_t n = data.size();
    const auto *src = reinterpret_cast<const std::uint8_t *>(data.data());
    std::vector<std::uint8_t> want(n);
    for (const convrow &row : convtab) {
        scalar_kernel.translate(row, src, want.data(), n);
        for (const kernel &k : kernels()) {
            // Exactly sized, so that ASan sees any access past the end; a
            // guard before the output shows a write ahead of it.
            const auto in = std::make_unique<std::uint8_t[]>(in_off + n);
            const auto out = std::make_unique<std::uint8_t[]>(out_off + n);
            std::copy_n(src, n, in.get() + in_off);
            std::fill_n(out.get(), out_off, 0xA5);
            k.translate(row, in.get() + in_off, out.get() + out_off, n);
            if (!std::equal(want.begin(), want.end(), out.get() + out_off))
                mismatch(k.name, n);
            if (std::count(out.get(), out.get() + out_off, 0xA5) !=
                static_cast<std::ptrdiff_t>(out_off))
                mismatch(k.name, n);
            k.translate(row, in.get() + in_off, in.get() + in_off, n);
            if (!std::equal(want.begin(), want.end(), in.get() + in_off))
                mismatch(k.name, n);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size)
{
    reader r{data, data + size};
    const auto mode = static_cast<std::int16_t>(r.byte() % mode_count);
    std::vector<std::size_t> sizes(r.byte() % 4 + 1);
    for (std::size_t &s : sizes) {
        const unsigned lo = r.byte(), hi = r.byte();
        s = (lo | hi << 8) % chunk_size + 1;
    }
    const std::size_t in_off = r.byte() % 64, out_off = r.byte() % 64;
    const std::string_view rest(reinterpret_cast<const char *>(r.p),
                                static_cast<std::size_t>(r.end - r.p));
    check_chunked(mode, rest, sizes);
    check_kernels(rest, in_off, out_off);
    return 0;
}
