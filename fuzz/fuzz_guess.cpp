// For any input: the guess's counts equal those of a plain byte-by-byte
// count and UTF-8 decoder, feeding it in pieces gives the same evidence and
// verdict as one call, and every kernel gives the scalar one's evidence.
//
// Input: a byte giving 1 to 4 piece sizes, then one byte for each (1 to
// 256); the data.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <pembrix/pembrix.h>

namespace {

[[noreturn]] void mismatch(const char *what)
{
    std::fprintf(stderr, "mismatch: %s\n", what);
    std::abort();
}

struct counts {
    unsigned long long crlf = 0, cr = 0, lf = 0, nul = 0, control = 0, high = 0,
                       utf8 = 0, invalid = 0;
};

counts reference(const std::uint8_t *p, std::size_t n)
{
    counts c;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned b = p[i];
        const bool pair = b == 0x0D && i + 1 < n && p[i + 1] == 0x0A;
        c.crlf += pair;
        c.cr += b == 0x0D && !pair;
        c.lf += b == 0x0A && !(i > 0 && p[i - 1] == 0x0D);
        c.nul += b == 0;
        c.control += (b >= 0x01 && b <= 0x1F && b != 0x09 && b != 0x0A &&
                      b != 0x0C && b != 0x0D && b != 0x1A && b != 0x1B) ||
                     b == 0x7F;
        c.high += b >= 0x80;
    }
    // A broken sequence counts once, and the byte that broke it is read
    // afresh; one cut off by the end counts not at all. Up to the first NUL,
    // which breaks one too, and from which on it is binary.
    const auto *nul = static_cast<const std::uint8_t *>(std::memchr(p, 0, n));
    if (nul)
        n = static_cast<std::size_t>(nul - p) + 1;
    for (std::size_t i = 0; i < n;) {
        const unsigned b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        const std::size_t need = b >= 0xC2 && b <= 0xDF   ? 1
                                 : b >= 0xE0 && b <= 0xEF ? 2
                                 : b >= 0xF0 && b <= 0xF4 ? 3
                                                          : 0;
        if (need == 0) {
            ++c.invalid;
            ++i;
            continue;
        }
        const unsigned lo = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
        const unsigned hi = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
        std::size_t j = i + 1, k = 0;
        for (; k < need && j < n; ++k, ++j) {
            const unsigned x = p[j];
            if (x < (k == 0 ? lo : 0x80) || x > (k == 0 ? hi : 0xBF))
                break;
        }
        if (k == need)
            ++c.utf8;
        else if (j < n)
            ++c.invalid;
        i = j;
    }
    return c;
}

bool same(const pembrix_evidence &a, const pembrix_evidence &b)
{
    bool eq = a.bytes == b.bytes && a.crlf == b.crlf &&
              a.lone_cr == b.lone_cr && a.lone_lf == b.lone_lf &&
              a.nul == b.nul && a.control == b.control && a.high == b.high &&
              a.utf8 == b.utf8 && a.utf8_invalid == b.utf8_invalid &&
              a.box == b.box && a.line_ends == b.line_ends &&
              a.high_bytes == b.high_bytes && a.disagree == b.disagree &&
              a.carry_ == b.carry_;
    for (int s = 0; s < 3; ++s)
        eq = eq && a.letters[s] == b.letters[s] && a.signs[s] == b.signs[s] &&
             a.points[s] == b.points[s];
    return eq;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t count = 1 + data[0] % 4;
    if (size < 1 + count)
        return 0;
    std::vector<std::size_t> sizes(data + 1, data + 1 + count);
    for (std::size_t &s : sizes)
        ++s;
    const std::uint8_t *in = data + 1 + count;
    const std::size_t n = size - 1 - count;

    pembrix_use_kernel("scalar");
    pembrix_evidence scalar;
    const int kind = pembrix_guess(in, n, &scalar);
    const counts want = reference(in, n);
    if (scalar.crlf != want.crlf || scalar.lone_cr != want.cr ||
        scalar.lone_lf != want.lf || scalar.nul != want.nul ||
        scalar.control != want.control || scalar.high != want.high ||
        scalar.utf8 != want.utf8 || scalar.utf8_invalid != want.invalid)
        mismatch("counts");

    for (int k = 0; const char *name = pembrix_kernel_at(k); ++k) {
        pembrix_use_kernel(name);
        pembrix_evidence whole;
        if (pembrix_guess(in, n, &whole) != kind || !same(whole, scalar))
            mismatch(name);
        // Each piece a copy of its own, so that any read past it is seen.
        pembrix_evidence e;
        pembrix_evidence_init(&e);
        for (std::size_t at = 0, i = 0; at < n; ++i) {
            const std::size_t len = std::min(sizes[i % count], n - at);
            const std::vector<std::uint8_t> piece(in + at, in + at + len);
            pembrix_guess_add(&e, piece.data(), piece.size());
            at += len;
        }
        if (!same(e, scalar) || pembrix_guess_verdict(&e) != kind)
            mismatch("pieces");
    }
    pembrix_use_kernel(nullptr);
    return 0;
}
