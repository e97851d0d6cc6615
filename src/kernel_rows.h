// What the vector kernels share: how a row's ASCII half is classified, the
// dispatch to a loop compiled for that class, the progress a loop hands back,
// and the scalar kernel finishing what a loop leaves. Each kernel file holds
// only what its instruction set does differently.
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

// How far a loop over whole groups got: bytes read from in, written to out.
struct progress {
    std::size_t read = 0, written = 0;
};

// Runs loop.template operator()<kind>(), the loop compiled for the kind.
template <class Loop> progress by_kind(ascii kind, Loop &&loop)
{
    switch (kind) {
    case ascii::same:
        return loop.template operator()<ascii::same>();
    case ascii::one_change:
        return loop.template operator()<ascii::one_change>();
    default:
        return loop.template operator()<ascii::general>();
    }
}

// The scalar kernel does the bytes after p; each returns the operation's
// whole count.
inline void translate_rest(const convrow &row, const std::uint8_t *in,
                           std::uint8_t *out, std::size_t n, progress p)
{
    scalar_kernel.translate(row, in + p.read, out + p.read, n - p.read);
}

inline std::size_t drop_rest(const convrow &row, const std::uint8_t *in,
                             std::uint8_t *out, std::size_t n, progress p,
                             bool &after_cr)
{
    return p.written + scalar_kernel.drop_lf_after_cr(row, in + p.read,
                                                      out + p.written,
                                                      n - p.read, after_cr);
}

inline std::size_t insert_rest(const convrow &row, std::uint8_t mark,
                               const std::uint8_t *in, std::uint8_t *out,
                               std::size_t n, progress p)
{
    return p.written + scalar_kernel.insert_cr_before(
                           row, mark, in + p.read, out + p.written, n - p.read);
}

// The kernel of a vector instruction set from its loops: Loops has a static
// load_table(row, unused), whose table holds the row's kind as classify gives
// it (insert leaves out the mark), and the static loop templates
// translate_rows, drop_rows and insert_rows, each over as many whole groups
// as fit and compiled for each kind of row.
template <class Loops> struct entry_points {
    using table = decltype(Loops::load_table(std::declval<const convrow &>(),
                                             every_byte));

    static void translate(const convrow &row, const std::uint8_t *in,
                          std::uint8_t *out, std::size_t n)
    {
        const table t = Loops::load_table(row, every_byte);
        translate_rest(row, in, out, n, by_kind(t.kind, [&]<ascii k> {
                           return Loops::template translate_rows<k>(t, in, out,
                                                                    n);
                       }));
    }

    static std::size_t drop_lf_after_cr(const convrow &row,
                                        const std::uint8_t *in,
                                        std::uint8_t *out, std::size_t n,
                                        bool &after_cr)
    {
        const table t = Loops::load_table(row, every_byte);
        return drop_rest(row, in, out, n,
                         by_kind(t.kind,
                                 [&]<ascii k> {
                                     return Loops::template drop_rows<k>(
                                         t, in, out, n, after_cr);
                                 }),
                         after_cr);
    }

    static std::size_t insert_cr_before(const convrow &row, std::uint8_t mark,
                                        const std::uint8_t *in,
                                        std::uint8_t *out, std::size_t n)
    {
        const table t = Loops::load_table(row, mark);
        return insert_rest(row, mark, in, out, n, by_kind(t.kind, [&]<ascii k> {
                               return Loops::template insert_rows<k>(
                                   t, mark, in, out, n);
                           }));
    }
};

template <class Loops> constexpr kernel vector_kernel(const char *name)
{
    using e = entry_points<Loops>;
    return {name, e::translate, e::drop_lf_after_cr, e::insert_cr_before};
}

} // namespace pembrix::rows
