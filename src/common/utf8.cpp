// The modes to and from UTF-8 over one piece of input: ASCII runs through
// the kernel in use, which finds them and converts their line ends as it
// does for the six modes; every other byte or character through the tables
// of common/utf8.h, in one pass.
#include <array>
#include <cstring>

#include "common/convtab.h"
#include "common/modes.h"
#include "common/utf8.h"
#include "kernels/kernels.h"

namespace pembrix {
namespace {

using namespace utf8;

constexpr std::array<encode_row, charset_count> encode_rows = {
    make_encode_row(cp437), make_encode_row(latin1),
    make_encode_row(mac_roman)};

constexpr std::array<decode_table, charset_count> decode_tables = {
    make_decode_table(cp437), make_decode_table(latin1),
    make_decode_table(mac_roman)};

// The same for the kernels' blocks: each byte's UTF-8 a byte at a time.
constexpr utf8_encoder make_encoder(charset s)
{
    utf8_encoder e{};
    const encode_row &row = encode_rows[s];
    for (unsigned b = 0; b < 256; ++b) {
        e.first[b] = static_cast<std::uint8_t>(row[b]);
        e.second[b] = static_cast<std::uint8_t>(row[b] >> 8);
        e.third[b] = static_cast<std::uint8_t>(row[b] >> 16);
        e.packed[b] = (row[b] & 0xFFFFFF) | length_of(row[b]) << 24;
    }
    e.max_len = s == latin1 ? 2 : 3;
    e.drop_lf_after_cr = s == cp437;
    return e;
}

constexpr std::array<utf8_encoder, charset_count> encoders = {
    make_encoder(cp437), make_encoder(latin1), make_encoder(mac_roman)};

// The kernels change only CR and LF of ASCII, and take a byte's UTF-8 as
// the bytes that are not 0.
constexpr bool kernels_can_take(const utf8_encoder &e)
{
    for (unsigned b = 0; b < 256; ++b) {
        const unsigned n = e.packed[b] >> 24;
        if ((b < 0x80 && b != CR && b != LF && e.first[b] != b) ||
            (b >= 0x80 && (!e.second[b] || (e.third[b] != 0) != (n == 3))) ||
            (b < 0x80 && (e.second[b] || e.third[b])))
            return false;
    }
    return true;
}
static_assert(kernels_can_take(encoders[cp437]) &&
              kernels_can_take(encoders[latin1]) &&
              kernels_can_take(encoders[mac_roman]));

// And from UTF-8: the set's bytes for U+0080-U+017F, where one byte is
// all that a character becomes. No line end: the blocks find those in the
// input. Where a byte below 0x80 stands for a character of these, it is a
// look-alike, and the kernels count it by that alone.
constexpr utf8_decoder make_decoder(charset s, utf8_decoder::line_end eol)
{
    utf8_decoder d{};
    for (unsigned k = 0; k < 256; ++k) {
        const packed p = decode_tables[s](0x80 + k);
        const auto b = static_cast<std::uint8_t>(p);
        if (length_of(p) != 1 || b == CR || b == LF)
            continue;
        d.pairs[k] = b;
    }
    d.table = &decode_tables[s];
    d.eol = eol;
    return d;
}

constexpr bool alike_below_0x80(charset s)
{
    for (char32_t c = 0x80; c < 0x180; ++c) {
        const packed p = decode_tables[s](c);
        if (length_of(p) == 1 &&
            (static_cast<std::uint8_t>(p) < 0x80) != ((p & replaced_bit) != 0))
            return false;
    }
    return true;
}
static_assert(alike_below_0x80(cp437) && alike_below_0x80(latin1) &&
                  alike_below_0x80(mac_roman),
              "the kernels tell a look-alike by its byte");

constexpr std::array<utf8_decoder, charset_count> decoders = {
    make_decoder(cp437, utf8_decoder::cr_lf),
    make_decoder(latin1, utf8_decoder::lf),
    make_decoder(mac_roman, utf8_decoder::cr)};

// The rows that ASCII runs go through: the same bytes, but for line ends.
constexpr convrow identity = [] {
    convrow r{};
    for (unsigned b = 0; b < 256; ++b)
        r[b] = static_cast<std::uint8_t>(b);
    return r;
}();
constexpr convrow cr_to_lf = detail::remap(identity, CR, LF);
constexpr convrow cr_lf_swapped = detail::remap(cr_to_lf, LF, CR);
constexpr convrow lf_to_cr = detail::remap(identity, LF, CR);

// Shorter runs go byte by byte: a kernel's call and its table cost more.
constexpr std::size_t short_run = 32;

// The bytes of a sequence, held in a word, first byte lowest: no loop of
// copies that the compiler would make a call of memcpy, which the library
// makes none of for a size it does not know (a newer C library would be
// needed than for the rest).
std::uint32_t bytes_of(const std::uint8_t *p, std::size_t n)
{
    std::uint32_t w = 0;
    for (std::size_t k = 0; k < 4 && k < n; ++k)
        w |= std::uint32_t{p[k]} << 8 * k;
    return w;
}

template <std::size_t size>
void spell(std::uint8_t (&to)[size], std::uint32_t w)
{
    for (std::size_t k = 0; k < size; ++k)
        to[k] = static_cast<std::uint8_t>(w >> 8 * k);
}

// No byte below 0x80 ends an ASCII run where stop is this.
constexpr std::uint8_t no_stop = 0x80;

void note(std::uint64_t &count, std::int64_t &first, std::int64_t at)
{
    if (count++ == 0)
        first = at;
}

// Writes the bytes of p at out; returns how many.
inline std::size_t put(std::uint8_t *out, packed p)
{
    const unsigned n = length_of(p);
    out[0] = static_cast<std::uint8_t>(p);
    if (n > 1) {
        out[1] = static_cast<std::uint8_t>(p >> 8);
        if (n > 2)
            out[2] = static_cast<std::uint8_t>(p >> 16);
    }
    return n;
}

std::size_t into_utf8(charset s, convstate &state, const std::uint8_t *in,
                      std::size_t n, std::uint8_t *out)
{
    // A copy, which the stores through out cannot alias.
    convstate st = state;
    const kernel &k = active_kernel();
    const encode_row &row = encode_rows[s];
    const bool drop_lf = s == cp437; // dos2utf, as dos2ami
    // Whole blocks where the kernel has them, then the rest.
    const encoded e = k.encode_utf8(encoders[s], in, out, n, st.after_cr);
    std::size_t i = e.read, o = e.written;
    while (i < n) {
        const std::size_t run = k.ascii_prefix(in + i, n - i, no_stop);
        if (run >= short_run) {
            if (s == latin1) {
                k.translate(identity, in + i, out + o, run);
                o += run;
            } else if (drop_lf) {
                o += k.drop_lf_after_cr(cr_to_lf, in + i, out + o, run,
                                        st.after_cr);
            } else {
                k.translate(cr_lf_swapped, in + i, out + o, run);
                o += run;
            }
            i += run;
        }
        // A short run, then the bytes above 0x7F after it.
        for (const std::size_t end = i + (run >= short_run ? 0 : run); i < end;
             ++i) {
            const std::uint8_t b = in[i];
            const bool dropped = drop_lf && st.after_cr && b == LF;
            st.after_cr = b == CR;
            out[o] = static_cast<std::uint8_t>(row[b]);
            o += !dropped;
        }
        for (; i < n && in[i] >= 0x80; ++i) {
            o += put(out + o, row[in[i]]);
            st.after_cr = false;
        }
    }
    state = st;
    return o;
}

// A piece in one of the modes from UTF-8, with its line ends and its BOM.
class from_utf8_piece {
  public:
    from_utf8_piece(std::int16_t mode, convstate &st, std::uint8_t *out,
                    convcounts &c)
        : mode_(mode), table_(decode_tables[mode - utf2dos]), st_(st),
          kept_(st), out_(out), c_(c)
    {
    }
    ~from_utf8_piece() { kept_ = st_; }
    from_utf8_piece(const from_utf8_piece &) = delete;
    from_utf8_piece &operator=(const from_utf8_piece &) = delete;

    std::size_t run(const std::uint8_t *in, std::size_t n);
    std::size_t finish();

  private:
    // An ASCII byte, with the target's line ends: LF and CR LF become CR LF
    // in utf2dos, LF in utf2ami (which holds a CR back until it knows), CR
    // in utf2mac; any other CR stays.
    void ascii(std::uint8_t b)
    {
        switch (mode_) {
        case utf2dos:
            if (b == LF && !st_.after_cr)
                out_[o_++] = CR;
            out_[o_++] = b;
            break;
        case utf2mac:
            if (b != LF)
                out_[o_++] = b;
            else if (!st_.after_cr)
                out_[o_++] = CR;
            break;
        default:
            if (st_.after_cr && b != LF)
                out_[o_++] = CR;
            if (b != CR)
                out_[o_++] = b;
            break;
        }
        st_.after_cr = b == CR;
        st_.started = true;
    }

    // Before anything else: a CR held back is a CR.
    void settle()
    {
        if (st_.after_cr && mode_ == utf2ami)
            out_[o_++] = CR;
        st_.after_cr = false;
    }

    // A sequence, at offset at of the piece.
    void emit(const decoded &d, std::int64_t at)
    {
        if (d.kind == decoded::broken) {
            settle();
            out_[o_++] = '?';
            note(c_.ill_formed, c_.first_ill_formed, at);
        } else if (st_.started || d.point != 0xFEFF) {
            const packed p = table_(d.point);
            settle();
            o_ += put(out_ + o_, p);
            if (p & replaced_bit)
                note(c_.replaced, c_.first_replaced, at);
        }
        st_.started = true;
    }

    // The kernel's operation on an ASCII run, where it has one, and the byte
    // that must end the run for it.
    bool fast() const
    {
        return st_.started && !(st_.after_cr && mode_ != utf2mac);
    }
    std::uint8_t stop() const { return mode_ == utf2mac ? no_stop : CR; }
    void ascii_run(const kernel &k, const std::uint8_t *in, std::size_t n);

    std::int16_t mode_;
    const decode_table &table_;
    // No block from here on before this offset: the last one did not fit.
    std::size_t blocks_from_ = 0;
    // A copy, which the stores through out_ cannot alias; kept_ gets it back.
    convstate st_;
    convstate &kept_;
    std::uint8_t *out_;
    convcounts &c_;
    std::size_t o_ = 0;
};

void from_utf8_piece::ascii_run(const kernel &k, const std::uint8_t *in,
                                std::size_t n)
{
    switch (mode_) {
    case utf2dos: // no CR in the run, and none before it
        o_ += k.insert_cr_before(identity, LF, in, out_ + o_, n);
        break;
    case utf2mac:
        o_ += k.drop_lf_after_cr(lf_to_cr, in, out_ + o_, n, st_.after_cr);
        break;
    default: // utf2ami: no CR in the run, and none held
        k.translate(identity, in, out_ + o_, n);
        o_ += n;
        break;
    }
}

std::size_t from_utf8_piece::run(const std::uint8_t *in, std::size_t n)
{
    const kernel &k = active_kernel();
    std::size_t i = 0;
    // The sequence a piece before cut: completed, broken or still open.
    if (st_.held > 0 && n > 0) {
        std::uint8_t seq[4];
        const std::size_t had = st_.held;
        const std::size_t more = std::min<std::size_t>(4 - had, n);
        const std::uint32_t w = bytes_of(st_.seq, had) | bytes_of(in, more)
                                                             << 8 * had;
        spell(seq, w);
        const decoded d = decode(seq, had + more);
        if (d.kind == decoded::open) { // had + more is 3 at most
            spell(st_.seq, w);
            st_.held = static_cast<std::uint8_t>(had + more);
            return o_;
        }
        st_.held = 0;
        std::memset(st_.seq, 0, sizeof st_.seq);
        emit(d, -static_cast<std::int64_t>(had));
        i = d.len - had;
    }
    const utf8_decoder &dec = decoders[mode_ - utf2dos];
    while (i < n) {
        // Whole blocks of plain text, where the kernel has them.
        if (i >= blocks_from_ && n - i >= 64 && st_.started && !st_.after_cr) {
            const encoded e = k.decode_utf8(dec, in + i, out_ + o_, n - i);
            if (e.replaced) {
                if (c_.replaced == 0)
                    c_.first_replaced =
                        static_cast<std::int64_t>(i + e.first_replaced);
                c_.replaced += e.replaced;
            }
            i += e.read;
            o_ += e.written;
            // The character that stopped the blocks goes byte by byte, and
            // where no block went at all, the next 64 bytes.
            blocks_from_ = e.read ? i + 1 : i + 64;
            if (i >= n)
                break;
        }
        const std::uint8_t b = in[i];
        if (b < 0x80) {
            if (!fast()) {
                ascii(b);
                ++i;
                continue;
            }
            const std::size_t r = k.ascii_prefix(in + i, n - i, stop());
            if (r >= short_run) {
                ascii_run(k, in + i, r);
                i += r;
                continue;
            }
            for (const std::size_t end = i + (r ? r : 1); i < end; ++i)
                ascii(in[i]);
            continue;
        }
        const decoded d = decode(in + i, n - i);
        if (d.kind == decoded::open) {
            // Whatever it proves to be, it is no LF: a CR before it is out.
            settle();
            spell(st_.seq, bytes_of(in + i, n - i));
            st_.held = static_cast<std::uint8_t>(n - i);
            break;
        }
        emit(d, static_cast<std::int64_t>(i));
        i += d.len;
    }
    return o_;
}

std::size_t from_utf8_piece::finish()
{
    if (st_.held > 0)
        emit({0, st_.held, decoded::broken}, -std::int64_t{st_.held});
    settle();
    st_ = convstate{};
    return o_;
}

} // namespace

std::size_t convert_utf8(std::int16_t mode, convstate &state,
                         std::span<const std::uint8_t> in, std::uint8_t *out,
                         convcounts &counts)
{
    if (into_utf8(mode))
        return into_utf8(static_cast<charset>(mode - dos2utf), state, in.data(),
                         in.size(), out);
    return from_utf8_piece(mode, state, out, counts).run(in.data(), in.size());
}

std::size_t finish_utf8(std::int16_t mode, convstate &state, std::uint8_t *out,
                        convcounts &counts)
{
    if (!from_utf8(mode)) {
        state = convstate{};
        return 0;
    }
    return from_utf8_piece(mode, state, out, counts).finish();
}

} // namespace pembrix
