// From UTF-8 a block at a time, the loop every vector kernel shares: a block
// of ASCII goes out with its line ends; a block that also holds characters
// of U+0080-U+017F, each a lead C2-C5 and a continuation byte, takes each
// character's byte of the set from a row of 256 looked up by its low eight
// bits, in the continuation's lane, and drops the leads; the block is cut
// before the first character it cannot take, which the caller does. In
// utf2dos the bytes kept are then spread for the CRs of their LFs.
// Included, on purpose without a guard, inside the kernel file's anonymous
// namespace, before frame/loops.h, so that the loop is compiled with the
// kernel's PEMBRIX_TARGET and inlines its parts; it defines
// PEMBRIX_DECODES_UTF8.
//
// The kernel file defines, besides frame/rows.h's parts:
// - pair_table, load_pairs(d), the rows of d it looks up;
// - look_up_pairs(t, x): for block x, y (x with the character's byte in
//   each continuation byte's lane), and as bits of lanes: leads (C2-C5),
//   conts (80-BF), unknown (continuations whose character the row gives as
//   0) and replaced (those whose byte is below 0x80: look-alikes);
// - with_byte(y, from, to), y with every byte from made to.
#define PEMBRIX_DECODES_UTF8 1

using lane_bits = decltype(above_ascii(std::declval<vec>()));

// The first n lanes of a block.
PEMBRIX_HELPER lane_bits first_lanes(std::size_t n)
{
    constexpr lane_bits all =
        static_cast<lane_bits>(~lane_bits{0} >> (8 * sizeof(lane_bits) - block));
    return n >= block ? all : static_cast<lane_bits>((lane_bits{1} << n) - 1);
}

PEMBRIX_HELPER std::size_t bits_set(lane_bits m)
{
    return static_cast<std::size_t>(std::popcount(m));
}

// The kept lanes of y (those drop leaves) with a CR before each LF, at
// out + o; the stores may reach 2 * block bytes past o. The bytes are
// first compressed into tmp, then spread from there.
PEMBRIX_HELPER void kept_with_crs(vec y, lane_bits drop, std::uint8_t *tmp,
                                  std::uint8_t *out, std::size_t &o)
{
    std::size_t kept = 0;
    many(rows::drop{}, y, drop, tmp, kept);
    vec z;
    rows::load(z, tmp);
    const lane_bits lfs = equal(z, LF) & first_lanes(kept);
    std::size_t at = o;
    many(rows::insert{}, z, lfs, out, at);
    o += kept + bits_set(lfs);
}

// Compiled for each line end, which the loop then need not ask.
template <utf8_decoder::line_end eol>
PEMBRIX_HELPER encoded decode_for(const utf8_decoder &d, const std::uint8_t *in,
                                  std::uint8_t *out, std::size_t n)
{
    const pair_table t = load_pairs(d);
    // Of the kept bytes; every byte of it is set, as the spread reads all.
    alignas(64) std::uint8_t tmp[2 * block] = {};
    encoded r;
    std::size_t i = 0, o = 0;
    while (n - i >= block) {
        vec x;
        rows::load(x, in + i);
        const lane_bits high = above_ascii(x), crs = equal(x, CR);
        std::size_t cut = block;
        lane_bits drop = 0;
        vec y = x;
        if (high | crs) {
            const auto p = look_up_pairs(t, x);
            // A continuation follows each lead and only a lead; a character
            // the rows lack stops the block at its lead.
            const lane_bits pairs = p.conts & p.leads << 1;
            const lane_bits stops =
                (high & ~(p.leads | p.conts)) | (p.conts & ~pairs) |
                (p.leads & ~(p.conts >> 1)) | crs | (p.unknown & pairs) >> 1;
            if (stops) {
                cut = static_cast<std::size_t>(std::countr_zero(stops));
                if (cut == 0)
                    break;
            }
            const lane_bits taken = first_lanes(cut);
            if (const lane_bits alike = p.replaced & pairs & taken) {
                if (r.replaced == 0)
                    r.first_replaced =
                        i + static_cast<std::size_t>(std::countr_zero(alike)) -
                        1;
                r.replaced += bits_set(alike);
            }
            drop = (p.leads & taken) | (first_lanes(block) & ~taken);
            y = p.y;
        }
        i += cut;
        if constexpr (eol == utf8_decoder::cr_lf) {
            const lane_bits lfs = equal(x, LF) & first_lanes(cut);
            if (!lfs) {
                many(rows::drop{}, y, drop, out, o);
            } else if (!drop) {
                many(rows::insert{}, y, lfs, out, o);
            } else {
                kept_with_crs(y, drop, tmp, out, o);
            }
        } else {
            if constexpr (eol == utf8_decoder::cr)
                y = with_byte(y, LF, CR);
            if (!drop) {
                rows::store(out + o, y);
                o += block;
            } else {
                many(rows::drop{}, y, drop, out, o);
            }
        }
        if (cut < block)
            break;
    }
    r.read = i;
    r.written = o;
    return r;
}

PEMBRIX_TARGET encoded decode_blocks(const utf8_decoder &d,
                                     const std::uint8_t *in, std::uint8_t *out,
                                     std::size_t n)
{
    switch (d.eol) {
    case utf8_decoder::cr_lf:
        return decode_for<utf8_decoder::cr_lf>(d, in, out, n);
    case utf8_decoder::cr:
        return decode_for<utf8_decoder::cr>(d, in, out, n);
    default:
        return decode_for<utf8_decoder::lf>(d, in, out, n);
    }
}
