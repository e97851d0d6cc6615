// Into UTF-8 for the kernels with a byte shuffle but no compress (SSE, AVX2,
// SIMD128): one loop over blocks, made from the kernel's parts. A block of
// ASCII alone is stored as it is, its line ends changed with vector logic
// and its dropped LFs compressed out; in one with bytes above 0x7F, each of
// those has its first and second byte of UTF-8 looked up in the upper halves
// of the rows, the two are interleaved in pairs, and each register of pairs
// is compressed to the bytes that exist (a second byte where its input byte
// is high, a first unless its LF is dropped). A block with a character of
// three bytes goes the same way in threes where the kernel gives
// triples(a, b, c, p) and defines PEMBRIX_UTF8_TRIPLES (AVX2), else a byte
// at a time: prose has few, but a DOS menu of box drawing has them in
// every block, and on SSE the byte loop was faster on prose.
//
// Included, on purpose without a guard, inside the kernel file's anonymous
// namespace, after its parts and before frame/loops.h. The kernel gives,
// besides what frame/loops.h needs (vec, block, above_ascii, equal,
// many(rows::drop, ...)), load_block(p), one(rows::drop, ...) and:
// - `utf8_upper`, a row's upper half as its tables, load_upper(row) to make
//   it, and upper_pair(first, second, x, f, s), the bytes of both rows for
//   the bytes of x above 0x7F (anything for the others);
// - where_high(x, a, b): b in the bytes where x is above 0x7F, a elsewhere;
// - pairs(a, b, p): a and b interleaved byte by byte, the first half of
//   the block's bytes in p[0], the second in p[1];
// - optionally triples(a, b, c, p): a, b and c interleaved in threes, in
//   order over p[0] to p[2].

#define PEMBRIX_ENCODES_UTF8 1

static_assert(std::endian::native == std::endian::little,
              "a byte's UTF-8 is stored from a word, first byte lowest");

using rows::utf8_eol;

// A block as bytes, for the vector logic of the compilers (GCC and Clang),
// cast with the builtin: std::bit_cast, built without the kernel's target,
// would pass the vectors in another way.
using utf8_bytes = std::uint8_t __attribute__((vector_size(block)));

// Bit 2k of entry m is bit k of m.
constexpr std::array<std::uint16_t, 256> make_spread_bits()
{
    std::array<std::uint16_t, 256> t{};
    for (unsigned m = 0; m < 256; ++m)
        for (unsigned k = 0; k < 8; ++k)
            t[m] |= static_cast<std::uint16_t>((m >> k & 1) << 2 * k);
    return t;
}
constexpr std::array<std::uint16_t, 256> spread_bits = make_spread_bits();

// The bits of m, half a block's, each spread to every other bit.
PEMBRIX_HELPER std::uint32_t spread_half(std::uint32_t m)
{
    std::uint32_t s = 0;
    for (unsigned k = 0; k < block / 16; ++k)
        s |= std::uint32_t{spread_bits[m >> 8 * k & 0xFF]} << 16 * k;
    return s;
}

#ifdef PEMBRIX_UTF8_TRIPLES
// The places of the first bytes in the three registers of a block's bytes
// interleaved in threes.
struct first_of_three {
    std::array<std::uint32_t, 3> first{};
};
constexpr first_of_three make_thirds()
{
    first_of_three t;
    for (unsigned p = 0; p < 3 * block; p += 3)
        t.first[p / block] |= std::uint32_t{1} << p % block;
    return t;
}
constexpr first_of_three thirds = make_thirds();
#endif

// A block's output ends at most len * block bytes past the output of the
// input before it, and each store writes a block (or a word's 3 bytes):
// the last one ends within len times the input up to the block's end.
template <utf8_eol eol, unsigned len>
PEMBRIX_HELPER encoded encode_eol(const utf8_encoder &e, const std::uint8_t *in,
                                  std::uint8_t *out, std::size_t n,
                                  bool &after_cr)
{
    const utf8_upper first = load_upper(e.first), second = load_upper(e.second);
#ifdef PEMBRIX_UTF8_TRIPLES
    const utf8_upper third = load_upper(e.third);
    constexpr auto block_bits = static_cast<std::uint32_t>((1ull << block) - 1);
#endif
    constexpr unsigned half = block / 2;
    constexpr std::uint32_t half_bits = (std::uint32_t{1} << half) - 1;
    constexpr std::uint8_t flip = CR ^ LF;
    std::uint32_t carry = after_cr;
    std::size_t i = 0, o = 0;
    for (; n - i >= block; i += block) {
        const vec x = load_block(in + i);
        const std::uint32_t high = above_ascii(x);
        const utf8_bytes b = __builtin_bit_cast(utf8_bytes, x);
        utf8_bytes ascii = b;
        std::uint32_t drop = 0;
        if constexpr (eol == utf8_eol::cr_lf) {
            const std::uint32_t crs = equal(x, CR);
            drop = equal(x, LF) & (crs << 1 | carry);
            carry = crs >> (block - 1);
            ascii ^= __builtin_bit_cast(utf8_bytes, b == CR) & flip;
        } else if constexpr (eol == utf8_eol::swap) {
            ascii ^=
                __builtin_bit_cast(utf8_bytes, (b == CR) | (b == LF)) & flip;
        }
        const vec y = __builtin_bit_cast(vec, ascii);
        if (!high) {
            // A block of dos2utf moves past its one LF, if any, which the
            // kernels do in fewer steps than the compress of many: more
            // than one in a block is rare in text.
            if (eol == utf8_eol::cr_lf) {
                if (drop & (drop - 1))
                    many(rows::drop{}, y, drop, out, o);
                else
                    one(rows::drop{}, y, drop, out, o);
            } else {
                rows::store(out + o, y);
                o += block;
            }
            continue;
        }
        vec f, s;
        upper_pair(first, second, x, f, s);
        if constexpr (len == 3) {
            const utf8_bytes lead = __builtin_bit_cast(utf8_bytes, f);
            const utf8_bytes three =
                __builtin_bit_cast(utf8_bytes, (lead & 0xF0) == 0xE0);
            if (high & above_ascii(__builtin_bit_cast(vec, three))) {
#ifdef PEMBRIX_UTF8_TRIPLES
                // The three bytes of each, interleaved; a second or third
                // byte is there where it is above 0x7F (0 where the input
                // byte has none), a first unless its LF is dropped.
                vec t, unused;
                upper_pair(third, third, x, t, unused);
                vec p[3];
                triples(where_high(x, y, f), where_high(x, vec{}, s),
                        where_high(x, vec{}, t), p);
                std::uint32_t gone[3];
                for (unsigned r = 0; r < 3; ++r)
                    gone[r] = ~(above_ascii(p[r]) | thirds.first[r]);
                for (std::uint32_t d = drop; d; d &= d - 1) {
                    const unsigned k = 3 * unsigned(std::countr_zero(d));
                    gone[k / block] |= std::uint32_t{1} << k % block;
                }
                for (unsigned r = 0; r < 3; ++r)
                    many(rows::drop{}, p[r], gone[r] & block_bits, out, o);
#else
                // Each byte's word, of which the bytes past its length are
                // written over by the next.
                for (std::size_t k = 0; k < block; ++k) {
                    const std::uint32_t w = e.packed[in[i + k]];
                    std::memcpy(out + o, &w, 3);
                    o += (w >> 24) & (0u - (~drop >> k & 1));
                }
#endif
                continue;
            }
        }
        vec p[2];
        pairs(where_high(x, y, f), where_high(x, vec{}, s), p);
        for (unsigned r = 0; r < 2; ++r) {
            const std::uint32_t gone =
                spread_half(drop >> half * r & half_bits) |
                spread_half(~high >> half * r & half_bits) << 1;
            many(rows::drop{}, p[r], gone, out, o);
        }
    }
    if constexpr (eol == utf8_eol::cr_lf)
        after_cr = carry;
    return {i, o};
}

// Each mode through its own loop (frame/utf8_modes.h); an encoder that is
// none of them converts nothing here.
PEMBRIX_TARGET encoded encode_blocks(const utf8_encoder &e,
                                     const std::uint8_t *in, std::uint8_t *out,
                                     std::size_t n, bool &after_cr)
{
    const rows::utf8_mode m = rows::mode_of(e);
    if (!m.known)
        return {};
    switch (m.eol) {
    case utf8_eol::cr_lf:
        return encode_eol<utf8_eol::cr_lf, 3>(e, in, out, n, after_cr);
    case utf8_eol::swap:
        return encode_eol<utf8_eol::swap, 3>(e, in, out, n, after_cr);
    default:
        return m.max_len == 2
                   ? encode_eol<utf8_eol::keep, 2>(e, in, out, n, after_cr)
                   : encode_eol<utf8_eol::keep, 3>(e, in, out, n, after_cr);
    }
}
