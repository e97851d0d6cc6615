// The end of every vector kernel file: the loops over a chunk that they all
// share, made from the kernel's parts (see frame/rows.h), then the kernel.
// Included, on purpose without a guard, at the end of the kernel file's
// anonymous namespace, which it closes, so that the loops are compiled with
// the kernel's PEMBRIX_LOOP and PEMBRIX_TARGET: a template in a header of
// its own would be built without the instruction sets, and could not inline
// the parts. It undefines the kernel file's macros.
//
// The loops run out of line: inlined into their caller, whose copy of the
// table lies on its stack, g++ 12 spills the lookups' shuffles.

// A block's line ends, one bit each, as the kernel's equal gives them.
using line_ends = decltype(equal(std::declval<vec>(), std::uint8_t{}));

// The LFs of x after a CR, carry saying the block before ended in one; of
// a block of len bytes, the last of them short where the tail is masked.
PEMBRIX_HELPER line_ends lfs_after_cr(vec x, line_ends &carry,
                                      std::size_t len = block)
{
    const line_ends crs = equal(x, CR);
    const line_ends drop = equal(x, LF) & (crs << 1 | carry);
    carry = crs >> (len - 1) & 1;
    return drop;
}

// The two line-end operations that line_end_rows takes a block through: its
// line ends (ends); the kernel's overloads of one and many for the tag then
// move its translation past at most one of them, or past any number.
struct dropping : rows::drop {
    line_ends carry; // the block before ended in a CR

    PEMBRIX_HELPER explicit dropping(bool after_cr) : carry(after_cr) {}
    PEMBRIX_HELPER bool after_cr() const { return carry; }
    PEMBRIX_HELPER line_ends ends(vec x, std::size_t len = block)
    {
        return lfs_after_cr(x, carry, len);
    }
};

struct inserting : rows::insert {
    std::uint8_t mark;

    PEMBRIX_HELPER explicit inserting(std::uint8_t m) : mark(m) {}
    // The zeros past len of a short block are no mark.
    PEMBRIX_HELPER line_ends ends(vec x, std::size_t = block) const
    {
        return equal(x, mark);
    }
};

// A block's vector type for per_block, named inside a struct.
struct run_blocks {
    using type = vec;
};

// The bytes of x that end an ASCII run: those above 0x7F, and stop.
PEMBRIX_HELPER line_ends stops(vec x, std::uint8_t stop)
{
    return above_ascii(x) | equal(x, stop);
}

// A block alone, where a group has more than one.
template <rows::ascii kind>
PEMBRIX_HELPER void translate_block(const table &t, const std::uint8_t *in,
                                    std::uint8_t *out)
{
    vec x;
    rows::load(x, in);
    rows::store(out, lookup<kind>(t, x));
}

// A kernel with masked loads and stores defines PEMBRIX_TAIL as masked.
#ifndef PEMBRIX_TAIL
#define PEMBRIX_TAIL scalar
#endif

struct loops {
    static constexpr rows::tail tail = rows::tail::PEMBRIX_TAIL;

    static PEMBRIX_TARGET table load_table(const convrow &row, int unused)
    {
        return load(row, unused);
    }

    template <rows::ascii kind>
    static PEMBRIX_LOOP rows::progress
    translate_rows(const table &t, const std::uint8_t *in, std::uint8_t *out,
                   std::size_t n)
    {
        if constexpr (tail == rows::tail::masked) {
            for (std::size_t i = 0; i < n; i += group)
                translate_group<kind>(t, in + i, out + i,
                                      n - i < group ? n - i : group);
            return {n, n};
        } else {
            std::size_t i = 0;
            for (; i + group <= n; i += group)
                translate_group<kind>(t, in + i, out + i);
            if constexpr (group > block)
                for (; i + block <= n; i += block)
                    translate_block<kind>(t, in + i, out + i);
            return {i, i};
        }
    }

    template <rows::ascii kind>
    static PEMBRIX_LOOP rows::progress
    drop_rows(const table &t, const std::uint8_t *in, std::uint8_t *out,
              std::size_t n, bool &after_cr)
    {
        // Locals, which the stores through out cannot alias.
        dropping op(after_cr);
        std::size_t o = 0;
        // Every store ends within the bytes already read: in place is safe.
        const std::size_t i = line_end_rows<kind>(t, in, out, n, o, op);
        after_cr = op.after_cr();
        return {i, o};
    }

    template <rows::ascii kind>
    static PEMBRIX_LOOP rows::progress
    insert_rows(const table &t, std::uint8_t mark, const std::uint8_t *in,
                std::uint8_t *out, std::size_t n)
    {
        inserting op(mark);
        std::size_t o = 0;
        // The stores for the block at i end by 2 * (i + block), and out
        // holds 2 * n.
        const std::size_t i = line_end_rows<kind>(t, in, out, n, o, op);
        return {i, o};
    }

    // Four blocks at a time, as long as none has a byte to stop at, then
    // a block at a time; the few bytes after the last whole block one by
    // one, which every kind of tail allows, as nothing is written.
    static PEMBRIX_LOOP std::size_t ascii_rows(const std::uint8_t *in,
                                               std::size_t n, std::uint8_t stop)
    {
        std::size_t i = 0;
        for (; i + 4 * block <= n; i += 4 * block) {
            rows::per_block<run_blocks, 4> x;
            rows::load_each(x, in + i);
            if (stops(x[0], stop) | stops(x[1], stop) | stops(x[2], stop) |
                stops(x[3], stop))
                break;
        }
        for (; i + block <= n; i += block) {
            vec x;
            rows::load(x, in + i);
            if (const line_ends m = stops(x, stop))
                return i + static_cast<std::size_t>(std::countr_zero(m));
        }
        while (i < n && in[i] < 0x80 && in[i] != stop)
            ++i;
        return i;
    }

#ifdef PEMBRIX_ENCODES_UTF8
    static PEMBRIX_LOOP encoded encode_utf8(const utf8_encoder &e,
                                            const std::uint8_t *in,
                                            std::uint8_t *out, std::size_t n,
                                            bool &after_cr)
    {
        return encode_blocks(e, in, out, n, after_cr);
    }
#else
    static encoded encode_utf8(const utf8_encoder &, const std::uint8_t *,
                               std::uint8_t *, std::size_t, bool &)
    {
        return {};
    }
#endif

#ifdef PEMBRIX_DECODES_UTF8
    static PEMBRIX_LOOP encoded decode_utf8(const utf8_decoder &d,
                                            const std::uint8_t *in,
                                            std::uint8_t *out, std::size_t n)
    {
        return decode_blocks(d, in, out, n);
    }
#else
    static encoded decode_utf8(const utf8_decoder &, const std::uint8_t *,
                               std::uint8_t *, std::size_t)
    {
        return {};
    }
#endif
};

#include "kernels/frame/guess.h" // the guess's counter

} // namespace

const kernel PEMBRIX_KERNEL =
    rows::vector_kernel<loops>(PEMBRIX_NAME, PEMBRIX_NEEDS, counting::count);

} // namespace pembrix

// The kernel file's macros end with it.
#undef PEMBRIX_KERNEL
#undef PEMBRIX_NAME
#undef PEMBRIX_ISA
#undef PEMBRIX_NEEDS
#undef PEMBRIX_TAIL
#undef PEMBRIX_ENCODES_UTF8
#undef PEMBRIX_DECODES_UTF8
#undef PEMBRIX_COMPRESSES
#undef PEMBRIX_SPREADS_KEPT
#undef PEMBRIX_TARGET
#undef PEMBRIX_HELPER
#undef PEMBRIX_LOOP
