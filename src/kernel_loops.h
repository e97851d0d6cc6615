// The loops over a chunk that every vector kernel shares, made from its
// parts (see kernel_rows.h). Included, on purpose without a guard, inside
// each kernel file's anonymous namespace after those parts, so that the
// loops are compiled with the kernel's PEMBRIX_LOOP and PEMBRIX_TARGET: a
// template in a header of its own would be built without the instruction
// sets, and could not inline the parts.
//
// The loops run out of line: inlined into their caller, whose copy of the
// table lies on its stack, g++ 12 spills the lookups' shuffles.

// A block's line ends, one bit each, as the kernel's equal gives them.
using line_ends = decltype(equal(std::declval<vec>(), std::declval<vec>()));

// The two line-end operations that line_end_rows takes a block through: its
// line ends (ends), and its translation y moved past at most one of them
// (one) or past any number (many), each advancing o by the bytes it keeps.
// Templates, so that a kernel whose loop has no path for a single line end
// needs no drop_one or insert_one.
template <class mask> struct dropping {
    vec cr, lf;
    mask carry; // the block before ended in a CR

    PEMBRIX_HELPER explicit dropping(bool after_cr)
        : cr(broadcast(CR)), lf(broadcast(LF)), carry(after_cr)
    {
    }
    PEMBRIX_HELPER bool after_cr() const { return carry; }
    PEMBRIX_HELPER mask ends(vec x) { return lfs_after_cr(x, cr, lf, carry); }
    PEMBRIX_HELPER void one(vec y, mask drop, std::uint8_t *out,
                            std::size_t &o) const
    {
        drop_one(y, drop, out, o);
    }
    PEMBRIX_HELPER void many(vec y, mask drop, std::uint8_t *out,
                             std::size_t &o) const
    {
        drop_many(y, drop, out, o);
    }
};

template <class mask> struct inserting {
    vec marks_of;

    PEMBRIX_HELPER explicit inserting(std::uint8_t mark)
        : marks_of(broadcast(mark))
    {
    }
    PEMBRIX_HELPER mask ends(vec x) const { return equal(x, marks_of); }
    PEMBRIX_HELPER void one(vec y, mask marks, std::uint8_t *out,
                            std::size_t &o) const
    {
        insert_one(y, marks, out, o);
    }
    PEMBRIX_HELPER void many(vec y, mask marks, std::uint8_t *out,
                             std::size_t &o) const
    {
        insert_many(y, marks, out, o);
    }
};

struct loops {
    static constexpr rows::tail tail = kernel_tail;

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
        dropping<line_ends> op(after_cr);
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
        inserting<line_ends> op(mark);
        std::size_t o = 0;
        // The stores for the block at i end by 2 * (i + block), and out
        // holds 2 * n.
        const std::size_t i = line_end_rows<kind>(t, in, out, n, o, op);
        return {i, o};
    }
};
