// The parts of frame/decode.h for the kernels of 16-byte blocks that share
// frame/bytes16.h (SSE, SIMD128), in its primitives: the characters' bytes
// from a row, as a translation looks bytes up. Included, on purpose without a
// guard, after frame/bytes16.h.

// The kept bytes in one shuffle, as many(rows::drop, ...) stores them.
#define PEMBRIX_COMPRESSES 1

PEMBRIX_HELPER vec compressed(vec y, std::uint32_t drop, std::size_t &kept)
{
    const unsigned low = drop & 0xFF, high = drop >> 8;
    kept = 16u - ones(low) - ones(high);
    return shuffle(
        y, load8(shuffles::compress[low].data()) |
               load_block(&shuffles::compress_upper[16 * high + ones(low)]));
}

struct pair_table {
    table bytes;
    vec high_bits; // a lead's bits 6 and 7 of the row's index
};

alignas(16) inline constexpr std::array<std::uint8_t, 16> pair_high_bits = {
    0, 0, 0x00, 0x40, 0x80, 0xC0};

PEMBRIX_TARGET pair_table load_pairs(const utf8_decoder &d)
{
    return {load(d.pairs, rows::every_byte), load_control(pair_high_bits)};
}

struct pairs_found {
    vec y;
    std::uint32_t leads, conts, unknown, replaced;
};

PEMBRIX_HELPER pairs_found look_up_pairs(const pair_table &t, vec x)
{
    const vec conts = bytes_equal(x & splat(0xC0), splat(0x80));
    const vec pair_of = x & splat(0xFE);
    const vec leads =
        bytes_equal(pair_of, splat(0xC2)) | bytes_equal(pair_of, splat(0xC4));
    const vec index = (x & splat(0x3F)) |
                      shuffle(t.high_bits, one_back(splat(0), x) & splat(0x0F));
    // Without a lead C4 or C5 the upper half of the row is not needed.
    const vec bytes = top_bits(index)
                          ? lookup<rows::ascii::general>(t.bytes, index)
                          : lower<rows::ascii::general>(t.bytes, index);
    const std::uint32_t c = top_bits(conts);
    return {(x & ~conts) | (bytes & conts), top_bits(leads), c,
            top_bits(conts & bytes_equal(bytes, splat(0))),
            c & ~top_bits(bytes)};
}

PEMBRIX_HELPER vec with_byte(vec y, std::uint8_t from, std::uint8_t to)
{
    return y ^ (bytes_equal(y, splat(from)) & splat(from ^ to));
}

#include "kernels/frame/decode.h" // the blocks from UTF-8
