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

// Lane j of block k at bit k * block + j.
PEMBRIX_HELPER std::uint64_t equal64(const unit_blocks &x, std::uint8_t byte)
{
    std::uint64_t m = 0;
    for (std::size_t k = 0; k < per_unit; ++k)
        m |= static_cast<std::uint64_t>(equal(x[k], byte))
             << (k * block % unit);
    return m;
}

PEMBRIX_HELPER std::uint64_t below64(const unit_blocks &x, std::uint8_t byte)
{
    std::uint64_t m = 0;
    for (std::size_t k = 0; k < per_unit; ++k)
        m |= static_cast<std::uint64_t>(below(x[k], byte))
             << (k * block % unit);
    return m;
}

PEMBRIX_HELPER std::uint64_t high64(const unit_blocks &x)
{
    std::uint64_t m = 0;
    for (std::size_t k = 0; k < per_unit; ++k)
        m |= static_cast<std::uint64_t>(above_ascii(x[k]))
             << (k * block % unit);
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
    // of the unit, which the next may go on.
    PEMBRIX_HELPER void alone(const std::uint8_t *q, std::uint64_t h)
    {
        broken += (need > 0) + ones64(h & ~top);
        need = 0;
        if (h & top)
            lone_last(q[unit - 1]);
    }

    // A unit with bytes above 0x7F together: leads of 1, 2 and 3 more
    // (l1, l2, l3), continuation bytes (cont), and those that fit the range
    // of the byte right after a lead (fit); the sequence left open by the
    // unit before comes in at byte 0.
    PEMBRIX_HELPER void follow(const std::uint8_t *q, const unit_blocks &x,
                               std::uint64_t h)
    {
        const std::uint64_t c0 = below64(x, 0xC0), c2 = below64(x, 0xC2),
                            e0 = below64(x, 0xE0), f0 = below64(x, 0xF0),
                            f5 = below64(x, 0xF5);
        const std::uint64_t cont = h & c0, l1 = ~c2 & e0, l2 = ~e0 & f0,
                            l3 = ~f0 & f5, lead = l1 | l2 | l3;
        std::uint64_t fit = cont;
        // After E0, ED, F0 and F4 the range is narrower: no overlong forms,
        // surrogates or code points past U+10FFFF.
        if (l2 | l3) {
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
        const std::uint64_t go2 = go1 << 1 & (l2 | l3) << 2 & cont;
        const std::uint64_t go3 = go2 << 1 & l3 << 3 & cont;
        const std::uint64_t goes = go1 | go2 | go3 | in_goes;
        const std::uint64_t done =
            (go1 & l1 << 1) | (go2 & l2 << 2) | go3 | in_done;
        const std::uint64_t open = (lead | goes) & ~done;
        valid += ones64(done);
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

// NULs and other controls of the whole units from p, in masks.
PEMBRIX_HELPER void count_controls(const std::uint8_t *p, std::size_t units,
                                   guess::tally &t)
{
    for (std::size_t u = 0; u < units; ++u) {
        unit_blocks x;
        rows::load_each(x, p + u * unit);
        const std::uint64_t low = below64(x, 0x20), del = equal64(x, 0x7F),
                            zero = equal64(x, 0),
                            text = equal64(x, 0x09) | equal64(x, guess::LF) |
                                   equal64(x, 0x0C) | equal64(x, guess::CR) |
                                   equal64(x, 0x1A) | equal64(x, 0x1B);
        t.nul += ones64(zero);
        t.control += ones64((low & ~zero & ~text) | del);
    }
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
        bytes cr{}, lf{}, crlf{}, high{}, odd{};
        for (std::size_t i = 0; i < some * unit; i += sizeof(bytes)) {
            const bytes x = load_bytes(from + i),
                        next = load_bytes(from + i + 1);
            // A comparison gives all ones for true: subtracting it counts
            // one.
            const bytes is_cr = (bytes)(x == guess::CR),
                        is_lf = (bytes)(x == guess::LF);
            cr -= is_cr;
            lf -= is_lf;
            crlf -= is_cr & (bytes)(next == guess::LF);
            high -= (bytes)((signed_bytes)x < 0);
            odd |= ((bytes)((x & 0xE0) == 0) & ~(is_cr | is_lf)) |
                   (bytes)(x == 0x7F);
        }
        t.cr += lane_sum(cr), t.lf += lane_sum(lf), t.crlf += lane_sum(crlf);
        t.high += lane_sum(high);
        // Rare in text: counted again, in masks.
        if (lane_sum(odd & 1))
            count_controls(from, some, t);
        done += some;
    }
    counts = t;
}

// UTF-8 and the classes of the bytes above 0x7F in the whole units from p.
PEMBRIX_LOOP void scan_high(const std::uint8_t *p, std::size_t units,
                            guess::scanner &sc)
{
    utf8_state u{sc.c.need, sc.c.lo, sc.c.hi};
    std::size_t first_high = sc.first_high;
    for (std::size_t at = 0; at < units * unit; at += unit) {
        const std::uint8_t *q = p + at;
        unit_blocks x;
        rows::load_each(x, q);
        const std::uint64_t h = high64(x);
        if (!h) {
            u.broken += u.need > 0;
            u.need = 0;
            continue;
        }
        if (first_high == sc.n)
            first_high = at + static_cast<std::size_t>(std::countr_zero(h));
        if (sc.budget > 0)
            sc.classify_mask(at, h);
        if (!(h & (h << 1 | (u.need > 0))))
            u.alone(q, h);
        else
            u.follow(q, x, h);
    }
    sc.first_high = first_high;
    sc.utf8 += u.valid, sc.invalid += u.broken;
    sc.c.need = u.need, sc.c.lo = u.lo, sc.c.hi = u.hi;
}

// The n bytes at p into sc and t: whole units in two passes, the counts of
// single bytes and, where there are any, the bytes above 0x7F; then the
// rest a byte at a time.
void count(const std::uint8_t *p, std::size_t n, guess::scanner &sc,
           guess::tally &t)
{
    // Whole units but the last, which has no byte past it.
    const std::size_t units = n > 0 ? (n - 1) / unit : 0, whole = units * unit;
    const std::uint64_t before = t.high;
    count_bytes(p, units, t);
    if (t.high != before) {
        scan_high(p, units, sc);
    } else if (whole > 0) {
        sc.invalid += sc.c.need > 0;
        sc.c.need = 0;
    }
    guess::count_rest(whole, sc, t);
}

} // namespace counting
