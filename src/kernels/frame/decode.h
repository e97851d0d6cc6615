// From UTF-8 a block at a time, the loop every vector kernel shares. Of a
// block, the characters of U+0080-U+017F (a lead C2-C5 and a continuation
// byte) take their byte of the set from a row of 256, looked up by their
// low eight bits in the continuation's lane, and the leads are dropped;
// ASCII stays, and in utf2mac LF becomes CR. Where the block holds any other
// character or a CR, the lanes before it are written, it goes through the
// whole table, and the block goes on after it with the lanes it already
// looked up. In utf2dos the bytes kept are then spread for the CRs of
// their LFs. The kernel stops at ill-formed bytes, and where the end is
// near, for the caller.
// Included, on purpose without a guard, inside the kernel file's anonymous
// namespace, before frame/loops.h, so that the loop is compiled with the
// kernel's PEMBRIX_TARGET and inlines its parts; it defines
// PEMBRIX_DECODES_UTF8.
//
// The kernel file defines, besides frame/rows.h's parts:
// - pair_table, load_pairs(d), the row of d as it looks it up;
// - look_up_pairs(t, x): for block x, y (x with the character's byte in
//   each continuation byte's lane), and as bits of lanes: leads (C2-C5),
//   conts (80-BF), unknown (continuations whose character the row gives as
//   0) and replaced (those whose byte is below 0x80: look-alikes);
// - with_byte(y, from, to), y with every byte from made to;
// - where it compresses in one register, compressed(y, drop, kept), the
//   lanes of y that drop leaves, to the front, kept their count, and
//   PEMBRIX_COMPRESSES defined; or where it does both steps in registers
//   its own way, spread_kept(y, drop, out, o), as put_lanes below, and
//   PEMBRIX_SPREADS_KEPT defined.
#define PEMBRIX_DECODES_UTF8 1

using lane_bits = decltype(above_ascii(std::declval<vec>()));

// Lanes n and up of a block; none for n = block.
PEMBRIX_HELPER lane_bits lanes_from(std::size_t n)
{
    constexpr lane_bits all = static_cast<lane_bits>(
        ~lane_bits{0} >> (8 * sizeof(lane_bits) - block));
    return n >= block ? 0 : static_cast<lane_bits>(all & ~lane_bits{0} << n);
}

PEMBRIX_HELPER std::size_t bits_set(lane_bits m)
{
    return static_cast<std::size_t>(std::popcount(m));
}

PEMBRIX_HELPER std::size_t first_bit(lane_bits m)
{
    return static_cast<std::size_t>(std::countr_zero(m));
}

// The CRs before the marked bytes of y: one alone in a single move, where
// the kernel has one for that.
template <class V>
PEMBRIX_HELPER void insert_crs(V y, lane_bits marks, std::uint8_t *out,
                               std::size_t &o)
{
    if constexpr (requires { one(rows::insert{}, y, marks, out, o); }) {
        if (!(marks & (marks - 1))) {
            one(rows::insert{}, y, marks, out, o);
            return;
        }
    }
    many(rows::insert{}, y, marks, out, o);
}

// The lanes of y that drop leaves, at out + o, in the target's line ends
// (x the block as read); the stores may reach 2 * block bytes past o. In
// utf2dos, where some are dropped, the bytes are first compressed (in
// registers, or into tmp), then spread from there.
template <utf8_decoder::line_end eol>
PEMBRIX_HELPER void put_lanes(vec x, vec y, lane_bits drop, std::uint8_t *tmp,
                              std::uint8_t *out, std::size_t &o)
{
    if constexpr (eol == utf8_decoder::cr_lf) {
        const lane_bits lfs = equal(x, LF) & ~drop;
        if (!lfs) {
            many(rows::drop{}, y, drop, out, o);
        } else if (!drop) {
            insert_crs(y, lfs, out, o);
        } else {
#ifdef PEMBRIX_SPREADS_KEPT
            spread_kept(y, drop, out, o);
            (void)tmp;
#else
            std::size_t kept = 0;
            vec z;
#ifdef PEMBRIX_COMPRESSES
            z = compressed(y, drop, kept);
            (void)tmp;
#else
            many(rows::drop{}, y, drop, tmp, kept);
            rows::load(z, tmp);
#endif
            const lane_bits z_lfs = equal(z, LF) & ~lanes_from(kept);
            std::size_t at = o;
            insert_crs(z, z_lfs, out, at);
            o += kept + bits_set(z_lfs);
#endif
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
}

// What a block does not take at p, avail bytes there: a CR, with the LF
// after it if any, or a whole character of another kind, written at
// out + o (which has room for 4 bytes); the bytes it took, or 0 for the
// caller to do it. replaced says whether it was a look-alike.
template <utf8_decoder::line_end eol>
PEMBRIX_HELPER std::size_t other(const utf8_decoder &d, const std::uint8_t *p,
                                 std::size_t avail, std::uint8_t *out,
                                 std::size_t &o, bool &replaced)
{
    replaced = false;
    if (p[0] == CR) {
        if (avail < 2)
            return 0;
        const bool pair = p[1] == LF;
        if (pair && eol == utf8_decoder::lf) {
            out[o++] = LF;
        } else {
            out[o++] = CR;
            if (pair && eol == utf8_decoder::cr_lf)
                out[o++] = LF;
        }
        return pair ? 2 : 1;
    }
    const utf8::decoded c = utf8::decode(p, avail);
    if (c.kind != utf8::decoded::whole)
        return 0;
    const utf8::packed v = (*d.table)(c.point);
    std::memcpy(out + o, &v, 4); // little-endian: the first byte lowest
    o += utf8::length_of(v);
    replaced = (v & utf8::replaced_bit) != 0;
    return c.len;
}

// Compiled for each line end, which the loop then need not ask.
template <utf8_decoder::line_end eol>
PEMBRIX_HELPER encoded decode_for(const utf8_decoder &d, const std::uint8_t *in,
                                  std::uint8_t *out, std::size_t n)
{
    const pair_table t = load_pairs(d);
    // Of the kept bytes; every byte of it is set, as the spread reads all.
    alignas(64) std::uint8_t tmp[2 * block] = {};
    // The look-alikes: how many, and where the first is.
    std::size_t replaced = 0, first = 0;
    const auto note = [&](std::size_t at, std::size_t count) {
        first = replaced ? first : at;
        replaced += count;
    };
    const auto done = [&](std::size_t read, std::size_t written) {
        return encoded{read, written, replaced, first};
    };
    std::size_t i = 0, o = 0;
    while (n - i >= block) {
        vec x;
        rows::load(x, in + i);
        const lane_bits high = above_ascii(x), crs = equal(x, CR);
        if (!(high | crs)) {
            put_lanes<eol>(x, x, 0, tmp, out, o);
            i += block;
            continue;
        }
        const auto p = look_up_pairs(t, x);
        // Continuations right after a lead; the block is plain where every
        // byte above 0x7F is one of those or the lead before it, and the
        // row has each of their characters.
        const lane_bits pairs = p.conts & p.leads << 1;
        const lane_bits unknown = p.unknown & pairs;
        const lane_bits alike = p.replaced & pairs;
        if (!((high ^ (pairs | pairs >> 1)) | crs | unknown)) {
            if (alike)
                note(i + first_bit(alike) - 1, bits_set(alike));
            put_lanes<eol>(x, p.y, p.leads, tmp, out, o);
            i += block;
            continue;
        }
        // Else it stops at any other byte above 0x7F, at a lead without a
        // continuation or with one the row lacks, and at a CR.
        const lane_bits stops =
            (high & ~(pairs | pairs >> 1)) | crs | unknown >> 1;
        // The lanes from `from` to the next stop, then what stopped them,
        // while the stores stay within the room.
        std::size_t from = 0;
        while (from < block) {
            if (n - i - from < block)
                return done(i + from, o);
            const lane_bits rest = lanes_from(from);
            const lane_bits next = stops & rest;
            const std::size_t cut = next ? first_bit(next) : block;
            const lane_bits taken = rest & ~lanes_from(cut);
            if (const lane_bits a = alike & taken)
                note(i + first_bit(a) - 1, bits_set(a));
            if (taken)
                put_lanes<eol>(x, p.y, p.leads | (lanes_from(0) & ~taken), tmp,
                               out, o);
            if (cut == block) {
                from = block;
                break;
            }
            bool is_alike = false;
            const std::size_t len =
                other<eol>(d, in + i + cut, n - i - cut, out, o, is_alike);
            if (len == 0)
                return done(i + cut, o);
            if (is_alike)
                note(i + cut, 1);
            from = cut + len;
        }
        i += from;
    }
    return done(i, o);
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
