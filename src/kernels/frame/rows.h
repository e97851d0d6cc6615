// The frame every vector kernel goes through, one head, loop and tail for
// every instruction set: how a row's ASCII half is classified, the dispatch
// to a loop compiled for that class, the progress a loop hands back, and how
// the bytes after the last whole group are done. Each kernel file holds only
// what its instruction set does differently.
//
// A kernel file (avx2.cpp is one; SSE and SIMD128 get most of their
// parts from frame/bytes16.h):
// - declares the kernel once, in macros: PEMBRIX_KERNEL, its object in
//   kernels.h; PEMBRIX_NAME; PEMBRIX_NEEDS, what it needs of the CPU (on
//   x86-64 x86_needs(PEMBRIX_ISA), of the same list of instruction sets
//   that its code is built for); PEMBRIX_TARGET, the attributes of its
//   functions (target(PEMBRIX_ISA), or nothing where every CPU of the
//   architecture has what it uses), PEMBRIX_HELPER, those of its inline
//   helpers, and PEMBRIX_LOOP, those of the loops, out of line; and
//   PEMBRIX_TAIL as masked where it is (see below);
// - defines its parts, in its anonymous namespace:
//   - `vec`, a block's vector type, and equal(x, byte), a bit for each byte
//     of x that is byte, byte 0 the lowest; above_ascii(x), the same for
//     each byte above 0x7F; below(x, byte), the same for each byte below
//     byte; ones64(m), the bits set in a 64-bit mask (the last two for the
//     guess's counter, frame/guess.h);
//   - a struct `table`, with a member `kind` where the loops are compiled
//     per kind of row (a table without one gets ascii::general), and
//     load(row, unused), which makes it, classifying the row as classify
//     does;
//   - the sizes `block` and `group`, a whole number of blocks;
//   - the kind template translate_group over one group, which reads all of
//     it before it writes, as out may be in; and, where a group has more
//     than one block, lookup<kind>(t, x), a block's translation;
//   - many(rows::drop, y, ends, out, o) and many(rows::insert, ...), and,
//     where its loop has a path for a single line end, one(...) of each:
//     they store the block's translation y past its line ends at out + o
//     and advance o by the bytes stored;
//   - line_end_rows<kind>(t, in, out, n, o, op), its loop over the blocks
//     with either operation of frame/loops.h, which returns the bytes read;
//   - where it converts whole blocks into UTF-8, encode_blocks(e, in, out,
//     n, after_cr), and PEMBRIX_ENCODES_UTF8 defined (else the frame's
//     encode_utf8 converts nothing, and the caller does every byte): its
//     own, or frame/into_utf8.h's, made from a few parts more;
//   - from UTF-8, the parts that frame/decode.h names, and that header
//     included after them (which defines decode_blocks and
//     PEMBRIX_DECODES_UTF8); without it the frame's decode_utf8 converts
//     nothing;
// - ends in frame/loops.h, included inside that namespace: it makes the
//   loops from the parts, defines the kernel and undefines the macros.
//
// The two kinds of tail:
// - tail::scalar: the loops take whole groups, then whole blocks, and the
//   scalar kernel does what is left (fewer than `block` bytes).
// - tail::masked: for instruction sets with masked loads and stores. The
//   loops take every byte, so the frame calls no scalar code:
//   translate_group(t, in, out, len) does len bytes, 1 to `group`, where the
//   last group is short; line_end_rows does all n bytes, the last block
//   with masks and its line ends from op.ends(x, len) (a masked load leaves
//   the bytes past len 0, so equal finds no CR or LF there); load_block and
//   lookup<kind> are not needed. A masked load must not fault
//   past the len bytes; a masked store writes only the bytes counted.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "common/utf8.h"
#include "guess/count.h"
#include "kernels/kernels.h"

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

// The tags of the two line-end operations, for the kernels' overloads of
// one and many.
struct drop {};
struct insert {};

// A vector of any instruction set loaded from or stored to unaligned memory:
// memcpy, which the compiler makes one vector load or store in the kernel's
// own code.
template <class V>
[[gnu::always_inline]] inline void load(V &v, const std::uint8_t *p)
{
    std::memcpy(&v, p, sizeof v);
}

template <class V>
[[gnu::always_inline]] inline void store(std::uint8_t *p, const V &v)
{
    std::memcpy(p, &v, sizeof v);
}

// Something for each block of a group, on the stack: n of Of::type (a
// vector type is named inside a struct, as a template argument drops its
// attributes). The subscript is checked, so that a loop that runs past the
// end traps in every build, and every test that reaches it fails: past a
// plain array the behaviour is undefined, and the optimizer may drop the
// loop's last round, so that no test sees it. Once the loops are unrolled
// the indexes are constants, and the checks go.
template <class Of, std::size_t n> struct per_block {
    typename Of::type v[n];

    [[gnu::always_inline]] typename Of::type &operator[](std::size_t k)
    {
        if (k >= n)
            __builtin_trap();
        return v[k];
    }
    [[gnu::always_inline]] const typename Of::type &
    operator[](std::size_t k) const
    {
        if (k >= n)
            __builtin_trap();
        return v[k];
    }
};

// Names a type for per_block.
template <class T> struct holding {
    using type = T;
};

// The blocks of a group, one after another from p.
template <class Of, std::size_t n>
[[gnu::always_inline]] inline void load_each(per_block<Of, n> &blocks,
                                             const std::uint8_t *p)
{
    for (std::size_t k = 0; k < n; ++k)
        load(blocks[k], p + k * sizeof blocks[k]);
}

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

// The kernel of a vector instruction set from its loops (frame/loops.h):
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

    static std::size_t ascii_prefix(const std::uint8_t *in, std::size_t n,
                                    std::uint8_t stop)
    {
        return Loops::ascii_rows(in, n, stop);
    }

    static encoded encode_utf8(const utf8_encoder &e, const std::uint8_t *in,
                               std::uint8_t *out, std::size_t n, bool &after_cr)
    {
        return Loops::encode_utf8(e, in, out, n, after_cr);
    }

    static encoded decode_utf8(const utf8_decoder &d, const std::uint8_t *in,
                               std::uint8_t *out, std::size_t n)
    {
        return Loops::decode_utf8(d, in, out, n);
    }
};

// The kernel, with what a CPU needs to run it: the features of the same
// statement of instruction sets that its code is built for.
template <class Loops>
constexpr kernel vector_kernel(const char *name, const cpu_features &needs,
                               decltype(kernel::guess_count) guess_count)
{
    using e = entry_points<Loops>;
    return {name,
            needs,
            e::translate,
            e::drop_lf_after_cr,
            e::insert_cr_before,
            e::ascii_prefix,
            e::encode_utf8,
            e::decode_utf8,
            guess_count};
}

} // namespace pembrix::rows
