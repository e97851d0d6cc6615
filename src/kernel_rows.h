// The frame every vector kernel goes through: how a row's ASCII half is
// classified, the dispatch to a loop compiled for that class, the progress a
// loop hands back, and how the bytes after the last whole group are done.
// Each kernel file holds only what its instruction set does differently.
//
// A kernel file, in its own anonymous namespace:
// - defines PEMBRIX_TARGET (the attributes of its functions: target(...) of
//   its one statement of instruction sets, or nothing where the architecture
//   has them all) and PEMBRIX_LOOP (the same, out of line); it #undefs them,
//   and any other macro of its own, at its end;
// - defines its parts: a struct table, with a member `kind` where its loops
//   are compiled per kind of row (a table without one gets ascii::general);
//   `table load(row, unused)`, which classifies the row as classify does;
//   the sizes `block` and `group` (a whole number of blocks); the kind
//   templates translate_group and (where a group holds more than one block)
//   translate_block over one group or block, which read it all before they
//   write (out may be in); the line-end
//   operations `dropping` (made from after_cr, which after_cr() gives back)
//   and `inserting` (made from the mark), and line_end_rows, its loop over
//   the blocks of either (see kernel_loops.h);
// - states `constexpr rows::tail kernel_tail`: how the last bytes are done;
// - includes kernel_loops.h, which makes `struct loops` from those parts;
// - declares the kernel as rows::vector_kernel<loops>(name, needs).
//
// The two kinds of tail:
// - tail::scalar: the loops take whole groups, then whole blocks, and the
//   scalar kernel does what is left (fewer than `block` bytes).
// - tail::masked: for instruction sets with masked loads and stores. The
//   loops take every byte, so the frame calls no scalar code:
//   translate_group(t, in, out, len) does len bytes, 1 to `group`, where the
//   last group is short; line_end_rows does all n bytes (the last block with
//   masks), and translate_block is not used. A masked load must not fault
//   past the len bytes; a masked store writes only the bytes counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "kernels.h"

namespace pembrix::rows {

// The lower half of a row: the identity, the identity but for one byte, or
// anything else. Text is nearly all ASCII, so the first two skip tables.
enum class ascii { same, one_change, general };

struct ascii_half {
    ascii kind;
    std::uint8_t from, to; // the one change
};

// Leaves out byte `unused`, if any: the insert loops store a marked byte as
// CR LF without looking it up, so in mac2dos the CR that becomes LF costs
// the rest of the block nothing.
inline constexpr int every_byte = -1; // for unused: none left out

inline ascii_half classify(const convrow &row, int unused = every_byte)
{
    int changes = 0;
    ascii_half h{ascii::same, 0, 0};
    for (unsigned b = 0; b < 128; ++b)
        if (row[b] != b && static_cast<int>(b) != unused) {
            ++changes;
            h.from = static_cast<std::uint8_t>(b);
            h.to = row[b];
        }
    h.kind = changes == 0   ? ascii::same
             : changes == 1 ? ascii::one_change
                            : ascii::general;
    return h;
}

// How far a loop got: bytes read from in, written to out.
struct progress {
    std::size_t read = 0, written = 0;
};

// How the bytes after the last whole group are done; see above.
enum class tail { scalar, masked };

// Runs loop.template operator()<kind>(), the loop compiled for the table's
// kind; a table without one has a single loop, for ascii::general.
template <class Table, class Loop> progress by_kind(const Table &t, Loop &&loop)
{
    if constexpr (requires { t.kind; }) {
        switch (t.kind) {
        case ascii::same:
            return loop.template operator()<ascii::same>();
        case ascii::one_change:
            return loop.template operator()<ascii::one_change>();
        default:
            break;
        }
    }
    return loop.template operator()<ascii::general>();
}

// The kernel of a vector instruction set from its loops (kernel_loops.h):
// the static load_table(row, unused), and the loop templates
// translate_rows, drop_rows and insert_rows, each compiled for each kind of
// row. With tail::scalar the scalar kernel does the bytes after a loop's
// progress; each entry point returns the operation's whole count.
template <class Loops> struct entry_points {
    using table = decltype(Loops::load_table(std::declval<const convrow &>(),
                                             every_byte));
    static constexpr bool scalar_tail = Loops::tail == tail::scalar;

    static void translate(const convrow &row, const std::uint8_t *in,
                          std::uint8_t *out, std::size_t n)
    {
        const table t = Loops::load_table(row, every_byte);
        const progress p = by_kind(t, [&]<ascii k> {
            return Loops::template translate_rows<k>(t, in, out, n);
        });
        if constexpr (scalar_tail)
            scalar_kernel.translate(row, in + p.read, out + p.read, n - p.read);
    }

    static std::size_t drop_lf_after_cr(const convrow &row,
                                        const std::uint8_t *in,
                                        std::uint8_t *out, std::size_t n,
                                        bool &after_cr)
    {
        const table t = Loops::load_table(row, every_byte);
        const progress p = by_kind(t, [&]<ascii k> {
            return Loops::template drop_rows<k>(t, in, out, n, after_cr);
        });
        if constexpr (!scalar_tail)
            return p.written;
        return p.written + scalar_kernel.drop_lf_after_cr(row, in + p.read,
                                                          out + p.written,
                                                          n - p.read, after_cr);
    }

    static std::size_t insert_cr_before(const convrow &row, std::uint8_t mark,
                                        const std::uint8_t *in,
                                        std::uint8_t *out, std::size_t n)
    {
        const table t = Loops::load_table(row, mark);
        const progress p = by_kind(t, [&]<ascii k> {
            return Loops::template insert_rows<k>(t, mark, in, out, n);
        });
        if constexpr (!scalar_tail)
            return p.written;
        return p.written +
               scalar_kernel.insert_cr_before(row, mark, in + p.read,
                                              out + p.written, n - p.read);
    }
};

// The kernel, with what a CPU needs to run it: the features of the same
// statement of instruction sets that its code is built for.
template <class Loops>
constexpr kernel vector_kernel(const char *name, const cpu_features &needs)
{
    using e = entry_points<Loops>;
    return {name, needs, e::translate, e::drop_lf_after_cr,
            e::insert_cr_before};
}

} // namespace pembrix::rows
