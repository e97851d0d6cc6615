// For any input and mode: convert, fed in chunks as the driver feeds it,
// equals the byte-at-a-time reference over the whole input; and every
// kernel this CPU runs equals the scalar one in each of its operations,
// misaligned and in place, for every row. The modes to and from UTF-8: the
// library's stream, in pieces of the sizes drawn and then finished, equals
// their reference, counts included.
//
// Input: a mode byte (its top bit picks the mode of the same number in the
// six modes to and from UTF-8); a byte giving 1 to 4 chunk sizes, then two
// bytes for each (1 to chunk_size); two bytes of kernel alignment offsets,
// the top bit of the second giving a CR that ended the previous chunk; the
// data.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "common/convtab.h"
#include "common/modes.h"
#include "kernels/kernels.h"
#include "reference.h"
#include "utf8_reference.h"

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
    if (check::convert_in_chunks(mode, data, sizes, true) != want)
        mismatch("chunks converted in place", static_cast<std::size_t>(mode));
}

// On every kernel the CPU runs: each has blocks of its own into UTF-8.
void check_utf8(std::int16_t mode, std::string_view data,
                const std::vector<std::size_t> &sizes)
{
    check::utf8_counts want;
    const check::bytes ref = check::utf8_reference(mode, data, &want);
    for (const kernel &k : kernels()) {
        use_kernel(k);
        for (const std::vector<std::size_t> &s :
             {sizes, std::vector<std::size_t>{data.size()}}) {
            pembrix_counts got{};
            if (check::utf8_in_pieces(mode, data, s, &got) != ref)
                mismatch("UTF-8 in pieces", static_cast<std::size_t>(mode));
            if (got.replaced != want.replaced ||
                got.ill_formed != want.ill_formed ||
                (want.replaced && got.first_replaced != want.first_replaced) ||
                (want.ill_formed &&
                 got.first_ill_formed != want.first_ill_formed))
                mismatch("UTF-8 counts", static_cast<std::size_t>(mode));
        }
    }
    use_kernel(best_kernel());
}

using buffer = std::vector<std::uint8_t>;

// Exactly sized, so that ASan sees any access past the end; a guard before
// the data shows a write ahead of it.
struct guarded {
    std::unique_ptr<std::uint8_t[]> mem;
    std::size_t off;
    guarded(std::size_t off, std::size_t n, const std::uint8_t *from = nullptr)
        : mem(std::make_unique<std::uint8_t[]>(off + n)), off(off)
    {
        std::fill_n(mem.get(), off, 0xA5);
        if (from)
            std::copy_n(from, n, mem.get() + off);
    }
    std::uint8_t *data() { return mem.get() + off; }
    bool guard_intact() const
    {
        return std::count(mem.get(), mem.get() + off, 0xA5) ==
               static_cast<std::ptrdiff_t>(off);
    }
    bool holds(const buffer &want)
    {
        return guard_intact() && std::equal(want.begin(), want.end(), data());
    }
};

void check_kernels(std::string_view data, std::size_t in_off,
                   std::size_t out_off, bool after_cr)
{
    const std::size_t n = data.size();
    const auto *src = reinterpret_cast<const std::uint8_t *>(data.data());
    for (const kernel &k : kernels())
        for (std::uint8_t stop : {CR, std::uint8_t{0x80}})
            if (k.ascii_prefix(src, n, stop) !=
                scalar_kernel.ascii_prefix(src, n, stop))
                mismatch(k.name, n);
    for (const convrow &row : convtab) {
        buffer want(n);
        scalar_kernel.translate(row, src, want.data(), n);
        buffer joined(n);
        bool joined_cr = after_cr;
        joined.resize(scalar_kernel.drop_lf_after_cr(row, src, joined.data(), n,
                                                     joined_cr));
        buffer split[2] = {buffer(2 * n), buffer(2 * n)};
        const std::uint8_t marks[2] = {LF, CR};
        // An insert's row turns its mark into LF.
        const convrow lf_rows[2] = {detail::remap(row, LF, LF),
                                    detail::remap(row, CR, LF)};
        for (int m = 0; m < 2; ++m)
            split[m].resize(scalar_kernel.insert_cr_before(
                lf_rows[m], marks[m], src, split[m].data(), n));

        for (const kernel &k : kernels()) {
            guarded in(in_off, n, src), out(out_off, n);
            k.translate(row, in.data(), out.data(), n);
            if (!out.holds(want))
                mismatch(k.name, n);
            k.translate(row, in.data(), in.data(), n);
            if (!in.holds(want))
                mismatch(k.name, n);

            guarded in2(in_off, n, src), out2(out_off, n);
            bool cr = after_cr, cr_in_place = after_cr;
            if (k.drop_lf_after_cr(row, in2.data(), out2.data(), n, cr) !=
                    joined.size() ||
                cr != joined_cr || !out2.holds(joined))
                mismatch(k.name, n);
            if (k.drop_lf_after_cr(row, in2.data(), in2.data(), n,
                                   cr_in_place) != joined.size() ||
                cr_in_place != joined_cr || !in2.holds(joined))
                mismatch(k.name, n);

            for (int m = 0; m < 2; ++m) {
                guarded wide(out_off, 2 * n);
                if (k.insert_cr_before(lf_rows[m], marks[m], src, wide.data(),
                                       n) != split[m].size() ||
                    !wide.holds(split[m]))
                    mismatch(k.name, n);
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size)
{
    reader r{data, data + size};
    const std::uint8_t mode_byte = r.byte();
    const auto mode =
        static_cast<std::int16_t>(mode_byte % table_mode_count +
                                  (mode_byte & 0x80 ? table_mode_count : 0));
    std::vector<std::size_t> sizes(r.byte() % 4 + 1);
    for (std::size_t &s : sizes) {
        const unsigned lo = r.byte(), hi = r.byte();
        s = (lo | hi << 8) % chunk_size + 1;
    }
    const std::uint8_t offsets = r.byte(), more = r.byte();
    const std::size_t in_off = offsets % 64, out_off = more % 64;
    const bool after_cr = more & 0x80;
    const std::string_view rest(reinterpret_cast<const char *>(r.p),
                                static_cast<std::size_t>(r.end - r.p));
    if (mode < std::int16_t{table_mode_count})
        check_chunked(mode, rest, sizes);
    else
        check_utf8(mode, rest, sizes);
    check_kernels(rest, in_off, out_off, after_cr);
    return 0;
}
