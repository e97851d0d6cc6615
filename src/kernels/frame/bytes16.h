// The parts that the kernels of 16-byte blocks, looked up in 16-byte tables
// with a byte shuffle, share (SSE, SIMD128): the row's table and its lookup,
// the groups of four blocks, the shortcut for a few bytes above 0x7F, the
// line-end moves and the line-end loop; frame/rows.h's parts but `vec`;
// and the upper halves of rows that frame/into_utf8.h looks up.
// Included, on purpose without a guard, inside the kernel file's anonymous
// namespace, after its own parts and before frame/loops.h, so that these
// are compiled with the kernel's PEMBRIX_HELPER and inline its instructions.
//
// The kernel file includes <array>, <bit>, <concepts>, <cstring> and
// frame/shuffles.h,
// and defines the instruction set's primitives:
// - `vec`, a 16-byte vector type of the compiler's, with ^, & and |;
// - load_block(p), 16 bytes; load8(p), 8 bytes, the upper 8 zeros;
//   load_control(c), a control aligned to 16 bytes;
// - shuffle(x, c), x's bytes picked by the indexes 0 to 15 of c, 0 for an
//   index of 0x80; one_back(before, x), x's bytes one place up, the last of
//   before in front; splat(byte); bytes_equal(a, b), all ones in each byte
//   where they are equal; top_bits(x), a bit for each byte of x above 0x7F,
//   byte 0 the lowest;
// - with_line_ends(y, groups), each 8 bytes of y in the lower 8 of a group,
//   CR LF repeated above; ones(m), the bits set in an 8-bit mask;
// - as_tables(half), 8 blocks of the row made the form of its tables, and
//   next_table(y), a byte's index y into one table made its index into the
//   next: together, what half() looks up.

static_assert(std::endian::native == std::endian::little,
              "the line ends are stored as one 16-bit CR LF");

struct table {
    // Each half of the row as 8 tables of 16 bytes, in the form as_tables
    // gives them. Where the lower half is not looked up, which leaves every
    // byte as it was, the upper half is stored XOR the identity.
    vec lower[8], upper[8];
    vec from, flip; // the one change, as from ^ to
    rows::ascii kind;
    const convrow *row;
};

// The bytes of the upper half, in order: the identity there.
constexpr std::array<std::uint8_t, 128> make_upper_identity()
{
    std::array<std::uint8_t, 128> t{};
    for (unsigned j = 0; j < 128; ++j)
        t[j] = static_cast<std::uint8_t>(128 + j);
    return t;
}
constexpr std::array<std::uint8_t, 128> upper_identity = make_upper_identity();

PEMBRIX_TARGET table load(const convrow &row, int unused)
{
    table t;
    t.row = &row;
    const rows::ascii_half h = rows::classify(row, unused);
    t.kind = h.kind;
    t.from = splat(h.from);
    t.flip = splat(static_cast<std::uint8_t>(h.from ^ h.to));
    for (unsigned k = 0; k < 8; ++k) {
        t.lower[k] = load_block(&row[16 * k]);
        t.upper[k] = load_block(&row[128 + 16 * k]);
        if (t.kind != rows::ascii::general)
            t.upper[k] ^= load_block(&upper_identity[16 * k]);
    }
    as_tables(t.lower);
    as_tables(t.upper);
    return t;
}

// Looks up the bytes of one half of the row, given as y, in the tables tab:
// the shuffle of each table k with y stepped on by next_table k times,
// joined with XOR (in two chains, which run side by side).
PEMBRIX_HELPER vec half(const vec *tab, vec y)
{
    vec r[2] = {shuffle(tab[0], y), vec{}};
    for (int k = 1; k < 8; ++k) {
        y = next_table(y);
        r[k & 1] ^= shuffle(tab[k], y);
    }
    return r[0] ^ r[1];
}

// The bytes below 0x80 looked up, the others left as they are.
template <rows::ascii kind> PEMBRIX_HELPER vec lower(const table &t, vec x)
{
    if constexpr (kind == rows::ascii::one_change)
        return x ^ (bytes_equal(x, t.from) & t.flip);
    else if constexpr (kind == rows::ascii::general)
        return half(t.lower, x);
    return x;
}

template <rows::ascii kind> PEMBRIX_HELPER vec lookup(const table &t, vec x)
{
    return lower<kind>(t, x) ^ half(t.upper, x ^ splat(0x80));
}

// A bit for each byte of x that is byte, byte 0 the lowest.
PEMBRIX_HELPER std::uint32_t equal(vec x, std::uint8_t byte)
{
    return top_bits(bytes_equal(x, splat(byte)));
}

PEMBRIX_HELPER std::uint32_t above_ascii(vec x)
{
    return top_bits(x);
}

constexpr std::size_t block = 16;
// Decisions are taken per group of blocks: text then goes one way nearly
// always, where a choice per block would be mispredicted.
constexpr unsigned blocks = 4;
constexpr std::size_t group = blocks * block;

// The place of the one marked byte of a 16-bit mask; 16 for none.
PEMBRIX_HELPER unsigned place(std::uint32_t marks)
{
    return static_cast<unsigned>(std::countr_zero(marks | 0x10000));
}

// Shuffle controls for a block with one byte to drop or one CR to insert at
// place p; p = 16 leaves the block as it is. A CR's place selects no byte;
// after a drop the last place is left to the next block.
using control = std::array<std::uint8_t, 16>;

constexpr std::array<control, 17> make_moves(bool insert)
{
    std::array<control, 17> t{};
    for (unsigned p = 0; p <= 16; ++p)
        for (unsigned j = 0; j < 16; ++j)
            t[p][j] = static_cast<std::uint8_t>(j < p     ? j
                                                : !insert ? j + 1
                                                : j == p  ? 0x80
                                                          : j - 1);
    return t;
}
alignas(16) constexpr std::array<control, 17> drop_one_at = make_moves(false);
alignas(16) constexpr std::array<control, 17> insert_one_at = make_moves(true);

// Text has about two bytes above 0x7F in 64: where the lower half of the row
// needs no tables, looking them up one by one costs less than the upper
// tables. Up to this many in a group of 64.
constexpr unsigned few = 4;

// A group's first `few` bytes above 0x7F: their places and translations.
// Places left over name byte 63, whose translation is written again.
struct few_bytes {
    unsigned at[few];
    std::uint8_t to[few];
};

// True if the group (64 bytes at in, bit j of high set where byte j is above
// 0x7F) has no more than `few` of them.
PEMBRIX_HELPER bool look_up_few(const convrow &row, const std::uint8_t *in,
                                std::uint64_t high, few_bytes &f)
{
    for (unsigned j = 0; j < few; ++j) {
        f.at[j] = static_cast<unsigned>(std::countr_zero(high | 1ull << 63));
        f.to[j] = row[in[f.at[j]]];
        high &= high - 1;
    }
    return !high;
}

struct vectors {
    using type = vec;
};
using group_blocks = rows::per_block<vectors, blocks>;

struct group_bytes {
    group_blocks x;
};

// The bytes above 0x7F of a group, one bit each.
PEMBRIX_HELPER std::uint64_t high_bytes(const group_bytes &g)
{
    std::uint64_t m = 0;
    for (unsigned k = 0; k < blocks; ++k)
        m |= std::uint64_t{top_bits(g.x[k])} << 16 * k;
    return m;
}

// A group's translation y; true where its few bytes above 0x7F are left out
// of y, to be written from f after y is stored. The branches go mostly one
// way on text and on binary data alike.
template <rows::ascii kind>
PEMBRIX_HELPER bool look_up_group(const table &t, const std::uint8_t *in,
                                  const group_bytes &g, group_blocks &y,
                                  few_bytes &f)
{
    const std::uint64_t high = high_bytes(g);
    if (!high ||
        (kind != rows::ascii::general && look_up_few(*t.row, in, high, f))) {
        for (unsigned k = 0; k < blocks; ++k)
            y[k] = lower<kind>(t, g.x[k]);
        return high;
    }
    for (unsigned k = 0; k < blocks; ++k)
        y[k] = lookup<kind>(t, g.x[k]);
    return false;
}

// A block's lookup in a group with many line ends, plain if the group is all
// ASCII: dense line ends mostly come with plain ASCII, which needs no upper
// tables. Groups with at most one a block do not ask, as text mostly has a
// byte above 0x7F in 64 and the branch would cost it more than it saves.
template <rows::ascii kind>
PEMBRIX_HELPER vec dense_lookup(const table &t, vec x, bool plain)
{
    if (kind != rows::ascii::general && plain)
        return lower<kind>(t, x);
    return lookup<kind>(t, x);
}

// One block's translation y with at most one byte to drop.
PEMBRIX_HELPER void one(rows::drop, vec y, std::uint32_t drop,
                        std::uint8_t *out, std::size_t &o)
{
    const unsigned p = place(drop);
    rows::store(out + o, shuffle(y, load_control(drop_one_at[p])));
    o += 15 + (p >> 4);
}

// Any number of bytes to drop, in one shuffle: the lower 8 bytes' control
// joined with the upper 8's, moved down by the bytes the lower 8 lose.
PEMBRIX_HELPER void many(rows::drop, vec y, std::uint32_t drop,
                         std::uint8_t *out, std::size_t &o)
{
    const unsigned low = drop & 0xFF, high = drop >> 8;
    const vec control =
        load8(shuffles::compress[low].data()) |
        load_block(&shuffles::compress_upper[16 * high + ones(low)]);
    rows::store(out + o, shuffle(y, control));
    o += 16u - ones(low) - ones(high);
}

// One block's translation y with at most one CR to insert, at place p.
// The marked byte becomes LF, whatever y holds there.
PEMBRIX_HELPER void insert_at(vec y, unsigned p, std::uint8_t *out)
{
    // The last byte, pushed out of the block by the CR; the second store
    // writes over the rest, and the line end over bytes p and p + 1. With no
    // CR, p is 16: those bytes are the first of what follows, which is
    // written later.
    rows::store(out + 1, y);
    rows::store(out, shuffle(y, load_control(insert_one_at[p])));
    std::memcpy(out + p, &shuffles::crlf, 2);
}

PEMBRIX_HELPER void one(rows::insert, vec y, std::uint32_t marks,
                        std::uint8_t *out, std::size_t &o)
{
    const unsigned p = place(marks);
    insert_at(y, p, out + o);
    o += 17 - (p >> 4);
}

// Any number of CRs to insert, 8 bytes at a time.
PEMBRIX_HELPER void many(rows::insert, vec y, std::uint32_t marks,
                         std::uint8_t *out, std::size_t &o)
{
    vec groups[2];
    with_line_ends(y, groups);
    for (unsigned g = 0; g < 2; ++g) {
        const unsigned m = marks >> 8 * g & 0xFF;
        rows::store(out + o,
                    shuffle(groups[g], load_block(shuffles::expand[m].data())));
        o += 8u + ones(m);
    }
}

template <rows::ascii kind>
PEMBRIX_HELPER void translate_group(const table &t, const std::uint8_t *in,
                                    std::uint8_t *out)
{
    group_bytes g;
    rows::load_each(g.x, in);
    group_blocks y;
    few_bytes f{};
    const bool patch = look_up_group<kind>(t, in, g, y, f);
    for (unsigned k = 0; k < blocks; ++k)
        rows::store(out + k * block, y[k]);
    if (patch)
        for (unsigned j = 0; j < few; ++j)
            out[f.at[j]] = f.to[j];
}

// The line ends of block x: for drop the LFs after a CR, by vector logic on
// x and on x one place up, back; for insert the marked bytes.
template <std::derived_from<rows::drop> Op>
PEMBRIX_HELPER std::uint32_t ends_of(const Op &, vec back, vec x)
{
    return top_bits(bytes_equal(x, splat(LF)) & bytes_equal(back, splat(CR)));
}

template <std::derived_from<rows::insert> Op>
PEMBRIX_HELPER std::uint32_t ends_of(const Op &op, vec, vec x)
{
    return equal(x, op.mark);
}

// The line-end loop over as many whole groups, then blocks, as fit; returns
// the bytes read. Where no block of a group has more than one line end,
// each moves past its one; otherwise all four take the path for many. Each
// block one place up, for the LFs after a CR, is loaded, but the first one
// of a group: in place, the byte before it may be written over by now, so
// it comes from the block before, in a register.
template <rows::ascii kind, class Op>
PEMBRIX_HELPER std::size_t line_end_rows(const table &t, const std::uint8_t *in,
                                         std::uint8_t *out, std::size_t n,
                                         std::size_t &o, Op &op)
{
    constexpr bool drops = std::derived_from<Op, rows::drop>;
    // The block before the first: a CR in its last byte if one was carried.
    vec last = splat(0);
    if constexpr (drops)
        last = splat(op.after_cr() ? CR : 0);
    std::size_t i = 0;
    for (; i + group <= n; i += group) {
        group_bytes g;
        rows::load_each(g.x, in + i);
        rows::per_block<rows::holding<std::uint32_t>, blocks> ends;
        std::uint32_t several = 0;
        for (unsigned k = 0; k < blocks; ++k) {
            ends[k] = ends_of(op,
                              k ? load_block(in + i + k * block - 1)
                                : one_back(last, g.x[0]),
                              g.x[k]);
            several |= ends[k] & (ends[k] - 1);
        }
        last = g.x[blocks - 1];
        if (!several) {
            // Each block moved as soon as it is looked up: four lookups
            // held at once run out of registers.
            for (unsigned k = 0; k < blocks; ++k)
                one(op, lookup<kind>(t, g.x[k]), ends[k], out, o);
            continue;
        }
        const bool plain = !high_bytes(g);
        for (unsigned k = 0; k < blocks; ++k)
            many(op, dense_lookup<kind>(t, g.x[k], plain), ends[k], out, o);
    }
    for (; i + block <= n; i += block) {
        const vec x = load_block(in + i);
        const std::uint32_t ends = ends_of(op, one_back(last, x), x);
        last = x;
        many(op, lookup<kind>(t, x), ends, out, o);
    }
    if constexpr (drops)
        op.carry = equal(last, CR) >> (block - 1);
    return i;
}

// Into UTF-8 (frame/into_utf8.h): a row's upper half as the tables that
// half() looks up, which gives 0 for the bytes below 0x80.
struct utf8_upper {
    vec t[8];
};

PEMBRIX_HELPER utf8_upper load_upper(const convrow &row)
{
    utf8_upper u;
    for (unsigned k = 0; k < 8; ++k)
        u.t[k] = load_block(&row[128 + 16 * k]);
    as_tables(u.t);
    return u;
}

PEMBRIX_HELPER void upper_pair(const utf8_upper &first,
                               const utf8_upper &second, vec x, vec &f, vec &s)
{
    const vec y = x ^ splat(0x80);
    f = half(first.t, y);
    s = half(second.t, y);
}
