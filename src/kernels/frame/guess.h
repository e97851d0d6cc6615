// The guess's counter of every vector kernel, made from the kernel's parts:
// the bytes in units of 64, each kind of byte a 64-bit mask, one bit a byte.
// Included by frame/loops.h, on purpose without a guard, inside the kernel
// file's anonymous namespace, so that it is built with the kernel's
// instruction sets and inlines its parts: `vec` and `block`, equal(x, byte)
// and above_ascii(x) as frame/loops.h takes them, below(x, byte), a bit for
// each byte of x below byte (unsigned), and ones64(m), the bits set in m.
//
// The counts are those of the portable counter (src/guess/count.cpp), which
// takes a byte at a time. A unit without bytes above 0x7F needs only the
// counts of its line ends; one whose bytes above 0x7F stand alone, as they
// do in most text of the three sets, breaks UTF-8 at each of them; only
// where two stand together is UTF-8 followed, in masks. The classes of the
// bytes above 0x7F are taken one at a time, as long as the sample's budget
// lasts.

namespace counting {

constexpr std::size_t unit = 64;
constexpr std::size_t per_unit = unit / block;
static_assert(unit % block == 0, "a unit is whole blocks");

using unit_blocks = rows::per_block<run_blocks, per_unit>;

// Which of a block's masks unit_mask joins. (A lambda would be built
// without the kernel's instruction sets, and could not inline them.)
enum class lanes_of { equal, below, high };

// The masks of a unit's blocks as one: lane j of block k at bit
// k * block + j.
template <lanes_of which>
PEMBRIX_HELPER std::uint64_t unit_mask(const unit_blocks &x,
                                       std::uint8_t byte = 0)
{
    std::uint64_t m = 0;
    for (std::size_t k = 0; k < per_unit; ++k) {
        std::uint64_t b;
        if constexpr (which == lanes_of::equal)
            b = equal(x[k], byte);
        else if constexpr (which == lanes_of::below)
            b = below(x[k], byte);
        else
            b = above_ascii(x[k]);
        m |= b << (k * block % unit);
    }
    return m;
}

PEMBRIX_HELPER std::uint64_t equal64(const unit_blocks &x, std::uint8_t byte)
{
    return unit_mask<lanes_of::equal>(x, byte);
}

PEMBRIX_HELPER std::uint64_t below64(const unit_blocks &x, std::uint8_t byte)
{
    return unit_mask<lanes_of::below>(x, byte);
}

PEMBRIX_HELPER std::uint64_t high64(const unit_blocks &x)
{
    return unit_mask<lanes_of::high>(x);
}

// The kernel's vectors as bytes, for the compiler's own operators, which it
// builds with the kernel's instruction sets.
using bytes = std::uint8_t __attribute__((vector_size(sizeof(vec))));
using signed_bytes = std::int8_t __attribute__((vector_size(sizeof(vec))));

PEMBRIX_HELPER bytes load_bytes(const std::uint8_t *p)
{
    bytes b;
    std::memcpy(&b, p, sizeof b);
    return b;
}

// A bit for each byte of the unit from first to first + count - 1.
PEMBRIX_HELPER std::uint64_t range64(const unit_blocks &x, std::uint8_t first,
                                     std::uint8_t count)
{
    std::uint64_t m = 0;
    for (std::size_t k = 0; k < per_unit; ++k) {
        bytes b;
        std::memcpy(&b, &x[k], sizeof b);
        const bytes in = (bytes)((bytes)(b - first) < count);
        vec v;
        std::memcpy(&v, &in, sizeof v);
        m |= static_cast<std::uint64_t>(above_ascii(v)) << (k * block % unit);
    }
    return m;
}

// A bit for each byte of the unit that opens UTF-8 with a narrower range
// for the byte after it: E0, ED, F0 or F4.
PEMBRIX_HELPER std::uint64_t narrow64(const unit_blocks &x)
{
    std::uint64_t m = 0;
    for (std::size_t k = 0; k < per_unit; ++k) {
        bytes b;
        std::memcpy(&b, &x[k], sizeof b);
        const bytes in =
            (bytes)((b == 0xE0) | (b == 0xED) | (b == 0xF0) | (b == 0xF4));
        vec v;
        std::memcpy(&v, &in, sizeof v);
        m |= static_cast<std::uint64_t>(above_ascii(v)) << (k * block % unit);
    }
    return m;
}

constexpr std::uint64_t top = std::uint64_t{1} << 63;

// The state of UTF-8 between units, as the portable counter keeps it: the
// bytes still wanted by the open sequence, and the range of the next.
struct utf8_state {
    unsigned need, lo, hi;
    std::uint64_t valid = 0, broken = 0;

    // The unit's last byte b ends it, alone or on a sequence that breaks
    // at the next byte.
    PEMBRIX_HELPER void lone_last(unsigned b)
    {
        const guess::byte_sums &lead = guess::byte_table[b - 0x80u];
        broken += lead.need == 0;
        need = lead.need, lo = lead.lo, hi = lead.hi;
    }

    // A unit whose bytes above 0x7F, h, stand alone: each breaks UTF-8, as
    // a lead with no continuation or as no lead at all, but the last byte
    // of the unit, which the next may go on. The caller counts them from
    // the bytes above 0x7F of all units, less those in units followed and
    // those last in a unit (tops).
    std::uint64_t followed = 0, tops = 0;

    PEMBRIX_HELPER void alone(const std::uint8_t *q, std::uint64_t h)
    {
        broken += need > 0;
        need = 0;
        if (h & top) {
            ++tops;
            lone_last(q[unit - 1]);
        }
    }

    // A unit with bytes above 0x7F together: leads of 1, 2 and 3 more
    // (l1, l2, l3), continuation bytes (cont), and those that fit the range
    // of the byte right after a lead (fit); the sequence left open by the
    // unit before comes in at byte 0.
    PEMBRIX_HELPER void follow(const std::uint8_t *q, const unit_blocks &x,
                               std::uint64_t h)
    {
        const std::uint64_t cont = range64(x, 0x80, 0x40),
                            lead = range64(x, 0xC2, 0x33),
                            l23 = range64(x, 0xE0, 0x15),
                            l3 = range64(x, 0xF0, 0x05);
        const std::uint64_t l1 = lead & ~l23, l2 = l23 & ~l3;
        std::uint64_t fit = cont;
        // After E0, ED, F0 and F4 the range is narrower: no overlong forms,
        // surrogates or code points past U+10FFFF.
        if (narrow64(x)) {
            const std::uint64_t a0 = below64(x, 0xA0), b90 = below64(x, 0x90);
            fit &= ~(
                (equal64(x, 0xE0) << 1 & a0) | (equal64(x, 0xED) << 1 & ~a0) |
                (equal64(x, 0xF0) << 1 & b90) | (equal64(x, 0xF4) << 1 & ~b90));
        }
        // The sequence that comes in: bytes 0 to need - 1 go on it.
        std::uint64_t in_goes = 0, in_done = 0;
        if (need > 0) {
            if (q[0] >= lo && q[0] <= hi) {
                unsigned k = 1;
                while (k < need && (cont >> k & 1))
                    ++k;
                in_goes = (std::uint64_t{1} << k) - 1;
                in_done = k == need ? std::uint64_t{1} << (k - 1) : 0;
            } else {
                ++broken;
            }
        }
        // Byte i goes on a sequence whose lead is i - 1, i - 2 or i - 3 and
        // whose bytes between went on; a lead cannot, so each byte goes on
        // at most one.
        const std::uint64_t go1 = lead << 1 & fit;
        const std::uint64_t go2 = go1 << 1 & l23 << 2 & cont;
        const std::uint64_t go3 = go2 << 1 & l3 << 3 & cont;
        const std::uint64_t goes = go1 | go2 | go3 | in_goes;
        const std::uint64_t done =
            (go1 & l1 << 1) | (go2 & l2 << 2) | go3 | in_done;
        const std::uint64_t open = (lead | goes) & ~done;
        valid += ones64(done);
        followed += ones64(h);
        // A sequence open at i - 1 that i does not go on breaks, and a byte
        // above 0x7F that neither goes on one nor begins one is broken.
        broken += ones64(open << 1 & ~goes) + ones64(h & ~goes & ~lead);
        if (!(open & top)) {
            need = 0;
        } else if (lead & top) {
            need = guess::byte_table[q[unit - 1] - 0x80u].need;
            lo = guess::byte_table[q[unit - 1] - 0x80u].lo;
            hi = guess::byte_table[q[unit - 1] - 0x80u].hi;
        } else {
            // On a sequence: its lead two or three back wants more.
            need = go1 & top ? (l2 >> 62 & 1) + 2 * (l3 >> 62 & 1)
                             : (l3 >> 61 & 1);
            lo = 0x80, hi = 0xBF;
        }
    }
};

PEMBRIX_HELPER std::uint64_t lane_sum(bytes v)
{
    std::uint64_t sum = 0;
    for (std::size_t j = 0; j < sizeof v; ++j)
        sum += v[j];
    return sum;
}

// Units counted at once: lanes of 8 bits hold 255, and a unit adds at most
// per_unit to each.
constexpr std::size_t stretch = 255 / per_unit < 63 ? 255 / per_unit : 63;

// The NULs of the stretch of `some` units from p, and the bytes below 0x20
// that text has but CR and LF: TAB, FF, SUB and ESC.
struct low_bytes {
    std::uint64_t nul, text;
};

PEMBRIX_HELPER low_bytes count_low(const std::uint8_t *p, std::size_t some)
{
    bytes nul{}, text{};
    for (std::size_t i = 0; i < some * unit; i += sizeof(bytes)) {
        const bytes x = load_bytes(p + i);
        nul -= (bytes)(x == 0);
        text -= (bytes)((x == 0x09) | (x == 0x0C) | ((x & 0xFE) == 0x1A));
    }
    return {lane_sum(nul), lane_sum(text)};
}

// The counts of single bytes of the whole units from p, each lane of a
// vector counting its own; a CR LF counts at its CR, which reads a byte
// past each unit: the caller's piece has one more.
PEMBRIX_LOOP void count_bytes(const std::uint8_t *p, std::size_t units,
                              guess::tally &counts)
{
    guess::tally t = counts;
    for (std::size_t done = 0; done < units;) {
        const std::size_t some = std::min(units - done, stretch);
        const std::uint8_t *from = p + done * unit;
        std::uint64_t crs = 0, lfs = 0, crlfs = 0, highs = 0, lows = 0;
        if constexpr (block == unit) {
            // A block is a unit: the masks of its comparisons, counted.
            for (std::size_t i = 0; i < some * unit; i += unit) {
                vec x, next;
                rows::load(x, from + i);
                rows::load(next, from + i + 1);
                const std::uint64_t is_cr = equal(x, guess::CR);
                crs += ones64(is_cr);
                lfs += ones64(equal(x, guess::LF));
                crlfs += ones64(is_cr & equal(next, guess::LF));
                highs += ones64(above_ascii(x));
                lows += ones64(below(x, 0x20) | equal(x, 0x7F));
            }
        } else {
            bytes cr{}, lf{}, crlf{}, high{}, low{};
            for (std::size_t i = 0; i < some * unit; i += sizeof(bytes)) {
                const bytes x = load_bytes(from + i),
                            next = load_bytes(from + i + 1);
                // A comparison gives all ones for true: subtracting it
                // counts one.
                const bytes is_cr = (bytes)(x == guess::CR);
                cr -= is_cr;
                lf -= (bytes)(x == guess::LF);
                crlf -= is_cr & (bytes)(next == guess::LF);
                high -= (bytes)((signed_bytes)x < 0);
                // Below 0x20, DEL and above 0x7F: one more than each is
                // below 0x21, as a signed byte.
                low -= (bytes)((signed_bytes)(x + 1) < 0x21);
            }
            crs = lane_sum(cr), lfs = lane_sum(lf), crlfs = lane_sum(crlf);
            highs = lane_sum(high), lows = lane_sum(low) - highs;
        }
        t.cr += crs, t.lf += lfs, t.crlf += crlfs, t.high += highs;
        // Other bytes below 0x20, or DEL, rare in text: the stretch again
        // for the NULs and those that text has; the rest are controls.
        if (const std::uint64_t others = lows - crs - lfs) {
            const low_bytes l = count_low(from, some);
            t.nul += l.nul;
            t.control += others - l.nul - l.text;
        }
        done += some;
    }
    counts = t;
}

// UTF-8 and the classes of the bytes above 0x7F in the whole units from p.
PEMBRIX_LOOP void scan_high(const std::uint8_t *p, std::size_t units,
                            guess::scanner &sc)
{
    utf8_state u{sc.c.need, sc.c.lo, sc.c.hi};
    std::uint64_t high = 0;
    std::size_t first_high = sc.first_high;
    for (std::size_t at = 0; at < units * unit; at += unit) {
        const std::uint8_t *q = p + at;
        unit_blocks x;
        rows::load_each(x, q);
        // A unit of plain ASCII is one whose bytes above 0x7F stand alone.
        const std::uint64_t h = high64(x);
        high += ones64(h);
        if (first_high == sc.n && h)
            first_high = at + static_cast<std::size_t>(std::countr_zero(h));
        if (sc.budget > 0)
            sc.classify_mask(at, h);
        if (!(h & (h << 1 | (u.need > 0))))
            u.alone(q, h);
        else
            u.follow(q, x, h);
    }
    u.broken += high - u.followed - u.tops;
    sc.first_high = first_high;
    sc.utf8 += u.valid, sc.invalid += u.broken;
    sc.c.need = u.need, sc.c.lo = u.lo, sc.c.hi = u.hi;
}

// The len bytes at from, then spaces to the end of pad. No memcpy: one of
// a size the compiler does not know calls the C library's, of a newer
// version than the rest of the library needs.
template <std::size_t size>
PEMBRIX_HELPER void padded(std::uint8_t (&pad)[size], const std::uint8_t *from,
                           std::size_t len)
{
    for (std::size_t k = 0; k < size; ++k)
        pad[k] = k < len ? from[k] : ' ';
}

// The counts of the last 1 to 64 bytes of the piece, from `from` on, as a
// unit padded with spaces, which add none and are no LF after a CR.
PEMBRIX_HELPER void count_last(const std::uint8_t *p, std::size_t from,
                               std::size_t n, guess::tally &t)
{
    std::uint8_t pad[2 * unit];
    padded(pad, p + from, n - from);
    count_bytes(pad, 1, t);
}

// UTF-8 and the classes of the bytes above 0x7F from `from` to `to`, fewer
// than a unit: at each of them, an ASCII byte between breaking an open
// sequence; at `to`, one that an ASCII byte before it broke.
PEMBRIX_HELPER void follow_last(std::size_t from, std::size_t to,
                                guess::scanner &sc)
{
    std::uint8_t pad[unit];
    padded(pad, sc.p + from, to - from);
    unit_blocks x;
    rows::load_each(x, pad);
    std::size_t expect = from; // where the open sequence goes on
    for (std::uint64_t h = high64(x); h != 0; h &= h - 1) {
        const std::size_t i =
            from + static_cast<std::size_t>(std::countr_zero(h));
        if (sc.c.need > 0 && i != expect) {
            ++sc.invalid;
            sc.c.need = 0;
        }
        sc.step(i);
        expect = i + 1;
    }
    if (sc.c.need > 0 && expect < to) {
        ++sc.invalid;
        sc.c.need = 0;
    }
}

// The n bytes at p into sc and t: the counts of single bytes, whole units
// but the last (which has no byte past it) and then the rest; then, up to
// the sample's first NUL, the bytes above 0x7F, whole units and the rest.
PEMBRIX_LOOP void count(const std::uint8_t *p, std::size_t n,
                        guess::scanner &to, guess::tally &t)
{
    const std::size_t units = (n - 1) / unit;
    const std::uint64_t high = t.high, nul = t.nul;
    count_bytes(p, units, t);
    count_last(p, units * unit, n, t);
    if (!to.follow)
        return;
    guess::scanner sc = to;
    std::size_t end = n;
    if (t.nul != nul) {
        end = static_cast<std::size_t>(
                  static_cast<const std::uint8_t *>(std::memchr(p, 0, n)) - p) +
              1;
        sc.follow = false;
    }
    if (t.high == high) {
        // Plain ASCII breaks an open sequence at once.
        sc.invalid += sc.c.need > 0;
        sc.c.need = 0;
    } else {
        const std::size_t whole = end / unit;
        scan_high(p, whole, sc);
        if (whole * unit < end)
            follow_last(whole * unit, end, sc);
    }
    to = sc;
}

} // namespace counting
