// The C interface: a thin layer over convert_bytes and convtab.
#include <pembrix/pembrix.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>

#include "common/convtab.h"
#include "common/modes.h"
#include "kernels/kernels.h"

namespace {

using namespace pembrix;

static_assert(PEMBRIX_MODE_COUNT == mode_count);
constexpr bool same(int c, mode m)
{
    return c == int{m};
}
static_assert(same(PEMBRIX_DOS2AMI, dos2ami) &&
              same(PEMBRIX_AMI2DOS, ami2dos) &&
              same(PEMBRIX_DOS2MAC, dos2mac) &&
              same(PEMBRIX_MAC2DOS, mac2dos) &&
              same(PEMBRIX_AMI2MAC, ami2mac) && same(PEMBRIX_MAC2AMI, mac2ami));
static_assert(same(PEMBRIX_DOS2UTF, dos2utf) &&
              same(PEMBRIX_AMI2UTF, ami2utf) &&
              same(PEMBRIX_MAC2UTF, mac2utf) &&
              same(PEMBRIX_UTF2DOS, utf2dos) &&
              same(PEMBRIX_UTF2AMI, utf2ami) && same(PEMBRIX_UTF2MAC, utf2mac));

// The stream's two words: state_ marks it set up in its high half, so that
// one left zeroed or never set up is refused rather than read, and holds the
// CR that ended the last piece (bit 0), whether a character was seen (bit 1)
// and how many bytes of a cut UTF-8 sequence are held (bits 2-3); mode_
// holds the mode in its low byte and those bytes above it.
constexpr unsigned int set_up = 0x5042'0000u;
constexpr unsigned int after_cr_bit = 1u, started_bit = 2u;
constexpr unsigned int held_shift = 2, held_mask = 3u << held_shift;
constexpr unsigned int state_bits = after_cr_bit | started_bit | held_mask;

bool known(int mode)
{
    return mode >= 0 && mode < int{mode_count};
}

int mode_of(const pembrix_stream &stream)
{
    return static_cast<int>(static_cast<unsigned>(stream.mode_) & 0xFFu);
}

char fold(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::size_t fail_invalid()
{
    errno = EINVAL;
    return static_cast<std::size_t>(-1);
}

// Set up, and holding nothing a mode cannot hold: bytes of a sequence only
// in the modes from UTF-8, none beyond those counted.
bool set_up_stream(const pembrix_stream *stream)
{
    if (!stream || (stream->state_ & ~state_bits) != set_up)
        return false;
    const int mode = mode_of(*stream);
    const unsigned held = (stream->state_ & held_mask) >> held_shift;
    const unsigned seq = static_cast<unsigned>(stream->mode_) >> 8;
    return known(mode) &&
           (held == 0 || from_utf8(static_cast<std::int16_t>(mode))) &&
           (seq >> 8 * held) == 0;
}

bool grows(int mode)
{
    return growth(static_cast<std::int16_t>(mode)) > 1;
}

// Whether the arguments of a convert call are refused: a stream not set up,
// a null buffer where bytes are read or written, or a growing mode's output
// on top of its input.
bool refused(const pembrix_stream *stream, const void *in, std::size_t n,
             const void *out, std::size_t room)
{
    return !set_up_stream(stream) || (n > 0 && !in) || (room > 0 && !out) ||
           (n > 0 && in == out && grows(mode_of(*stream)));
}

convstate state_of(const pembrix_stream &stream)
{
    convstate s;
    s.after_cr = (stream.state_ & after_cr_bit) != 0;
    s.started = (stream.state_ & started_bit) != 0;
    s.held =
        static_cast<std::uint8_t>((stream.state_ & held_mask) >> held_shift);
    const unsigned seq = static_cast<unsigned>(stream.mode_) >> 8;
    for (unsigned i = 0; i < 3; ++i)
        s.seq[i] = static_cast<std::uint8_t>(seq >> 8 * i);
    return s;
}

void keep(pembrix_stream &stream, const convstate &state)
{
    stream.state_ = set_up | (state.after_cr ? after_cr_bit : 0u) |
                    (state.started ? started_bit : 0u) |
                    unsigned{state.held} << held_shift;
    unsigned seq = 0;
    for (unsigned i = 0; i < state.held; ++i)
        seq |= unsigned{state.seq[i]} << 8 * i;
    stream.mode_ =
        static_cast<int>(static_cast<unsigned>(mode_of(stream)) | seq << 8);
}

// Adds what a call met, the offsets counted from its piece's first byte,
// which is at offset `at` of the stream.
void add(pembrix_counts *counts, const convcounts &c, std::uint64_t at)
{
    if (!counts)
        return;
    // A character that began before the bytes counted (counts first given
    // with a call after it started) is placed at their start.
    const auto place = [at](std::int64_t rel) {
        const std::int64_t p = static_cast<std::int64_t>(at) + rel;
        return static_cast<unsigned long long>(p < 0 ? 0 : p);
    };
    if (c.replaced && !counts->replaced)
        counts->first_replaced = place(c.first_replaced);
    if (c.ill_formed && !counts->ill_formed)
        counts->first_ill_formed = place(c.first_ill_formed);
    counts->replaced += c.replaced;
    counts->ill_formed += c.ill_formed;
}

// Converts the longest start of in whose output fits in the room bytes at
// out. Only the growing modes write more than they read, so those take half
// the room left at a time and the others all of it, until the room or the
// input runs out. One more byte may fit then: in the growing modes one that
// is not the mark, in the last byte of room; in the others the LF of a CR
// LF, which writes nothing. out stays at or behind in, as it does within one
// call converting in place.
struct partial {
    std::size_t used = 0, written = 0;
};

// The modes to and from UTF-8: as much as surely fits, a piece at a time,
// then a byte at a time as long as its output fits, so that no character's
// bytes are split.
partial convert_partial_utf8(std::int16_t mode, convstate &state,
                             std::span<const std::uint8_t> in,
                             std::uint8_t *out, std::size_t room,
                             pembrix_counts *counts, std::uint64_t at)
{
    const std::size_t g = growth(mode), h = held_output(mode);
    partial p;
    while (p.used < in.size() && room - p.written >= g + h) {
        const std::size_t take =
            std::min(in.size() - p.used, (room - p.written - h) / g);
        convcounts c;
        p.written += convert_bytes(mode, state, in.subspan(p.used, take),
                                   out + p.written, &c);
        add(counts, c, at + p.used);
        p.used += take;
    }
    while (p.used < in.size()) {
        convstate next = state;
        convcounts c;
        std::uint8_t bytes[4];
        const std::size_t w =
            convert_bytes(mode, next, in.subspan(p.used, 1), bytes, &c);
        if (w > room - p.written)
            break;
        // No memcpy of a size not known (see common/utf8.cpp).
        for (std::size_t k = 0; k < sizeof bytes; ++k)
            if (k < w)
                out[p.written + k] = bytes[k];
        add(counts, c, at + p.used);
        state = next;
        p.written += w;
        ++p.used;
    }
    return p;
}

partial convert_partial(std::int16_t mode, convstate &state,
                        std::span<const std::uint8_t> in, std::uint8_t *out,
                        std::size_t room)
{
    const std::size_t g = growth(mode);
    partial p;
    while (p.used < in.size()) {
        const std::size_t take =
            std::min(in.size() - p.used, (room - p.written) / g);
        if (take == 0)
            break;
        p.written += convert_bytes(mode, state, in.subspan(p.used, take),
                                   out + p.written);
        p.used += take;
    }
    if (p.used == in.size())
        return p;
    const std::uint8_t next = in[p.used];
    if (g > 1 && p.written < room) {
        // One byte of room: a byte that is not the mark fits.
        std::uint8_t two[2];
        if (convert_bytes(mode, state, in.subspan(p.used, 1), two) == 1) {
            out[p.written++] = two[0];
            ++p.used;
        }
    } else if (g == 1 && state.after_cr && next == LF) {
        // The LF of a CR LF that the room took writes nothing.
        state.after_cr = false;
        ++p.used;
    }
    return p;
}

} // namespace

extern "C" {

int pembrix_mode_by_name(const char *name)
{
    if (!name)
        return -1;
    for (int m = 0; m < int{mode_count}; ++m) {
        const char *want = mode_names[m];
        const char *p = name;
        while (*want && fold(*p) == *want)
            ++p, ++want;
        if (!*want && !*p)
            return m;
    }
    return -1;
}

const char *pembrix_mode_name(int mode)
{
    return known(mode) ? mode_names[mode] : nullptr;
}

size_t pembrix_max_output(int mode, size_t n)
{
    if (!known(mode))
        return 0;
    const auto m = static_cast<std::int16_t>(mode);
    const std::size_t g = growth(m), h = held_output(m);
    return n > (SIZE_MAX - h) / g ? SIZE_MAX : g * n + h;
}

int pembrix_stream_init(pembrix_stream *stream, int mode)
{
    if (!stream || !known(mode)) {
        errno = EINVAL;
        return -1;
    }
    stream->mode_ = mode;
    stream->state_ = set_up;
    return 0;
}

size_t pembrix_stream_convert_counted(pembrix_stream *stream, const void *in,
                                      size_t n, void *out,
                                      pembrix_counts *counts)
{
    if (refused(stream, in, n, out, n))
        return fail_invalid();
    if (n == 0)
        return 0;
    const auto mode = static_cast<std::int16_t>(mode_of(*stream));
    convstate state = state_of(*stream);
    convcounts c;
    const std::size_t written =
        convert_bytes(mode, state, {static_cast<const std::uint8_t *>(in), n},
                      static_cast<std::uint8_t *>(out), &c);
    keep(*stream, state);
    if (counts) {
        add(counts, c, counts->bytes);
        counts->bytes += n;
    }
    return written;
}

size_t pembrix_stream_convert(pembrix_stream *stream, const void *in, size_t n,
                              void *out)
{
    return pembrix_stream_convert_counted(stream, in, n, out, nullptr);
}

size_t pembrix_stream_convert_partial_counted(pembrix_stream *stream,
                                              const void *in, size_t n,
                                              size_t *used, void *out,
                                              size_t room,
                                              pembrix_counts *counts)
{
    if (!used || refused(stream, in, n, out, room))
        return fail_invalid();
    const auto mode = static_cast<std::int16_t>(mode_of(*stream));
    convstate state = state_of(*stream);
    const std::span<const std::uint8_t> bytes{
        static_cast<const std::uint8_t *>(in), n};
    auto *const to = static_cast<std::uint8_t *>(out);
    const partial p =
        mode >= std::int16_t{table_mode_count}
            ? convert_partial_utf8(mode, state, bytes, to, room, counts,
                                   counts ? counts->bytes : 0)
            : convert_partial(mode, state, bytes, to, room);
    keep(*stream, state);
    if (counts)
        counts->bytes += p.used;
    *used = p.used;
    return p.written;
}

size_t pembrix_stream_convert_partial(pembrix_stream *stream, const void *in,
                                      size_t n, size_t *used, void *out,
                                      size_t room)
{
    return pembrix_stream_convert_partial_counted(stream, in, n, used, out,
                                                  room, nullptr);
}

size_t pembrix_stream_finish(pembrix_stream *stream, void *out,
                             pembrix_counts *counts)
{
    if (!set_up_stream(stream) || !out)
        return fail_invalid();
    const auto mode = static_cast<std::int16_t>(mode_of(*stream));
    convstate state = state_of(*stream);
    convcounts c;
    const std::size_t written =
        finish_bytes(mode, state, static_cast<std::uint8_t *>(out), &c);
    if (counts)
        add(counts, c, counts->bytes);
    pembrix_stream_init(stream, mode);
    return written;
}

size_t pembrix_convert(int mode, const void *in, size_t n, void *out)
{
    pembrix_stream stream;
    if (pembrix_stream_init(&stream, mode) != 0)
        return static_cast<std::size_t>(-1);
    const std::size_t written = pembrix_stream_convert(&stream, in, n, out);
    if (written == static_cast<std::size_t>(-1) || n == 0 ||
        !held_output(static_cast<std::int16_t>(mode)))
        return written;
    return written +
           pembrix_stream_finish(
               &stream, static_cast<std::uint8_t *>(out) + written, nullptr);
}

const unsigned char *pembrix_table(int mode)
{
    return mode >= 0 && mode < int{table_mode_count}
               ? convtab[static_cast<std::size_t>(mode)].data()
               : nullptr;
}

const char *pembrix_kernel(void)
{
    return active_kernel().name;
}

const char *pembrix_kernel_at(int i)
{
    const std::span<const kernel> all = kernels();
    const auto at = static_cast<std::size_t>(i);
    return i >= 0 && at < all.size() ? all[at].name : nullptr;
}

int pembrix_use_kernel(const char *name)
{
    if (!name) {
        use_kernel(best_kernel());
        return 0;
    }
    const auto named = [name](const kernel &k) {
        return std::strcmp(k.name, name) == 0;
    };
    const std::span<const kernel> runs = kernels();
    if (const auto k = std::find_if(runs.begin(), runs.end(), named);
        k != runs.end()) {
        use_kernel(*k);
        return 0;
    }
    const std::span<const kernel> built = compiled_kernels();
    errno = std::any_of(built.begin(), built.end(), named) ? ENOTSUP : EINVAL;
    return -1;
}

int pembrix_version_major(void)
{
    return PEMBRIX_VERSION_MAJOR;
}

int pembrix_version_minor(void)
{
    return PEMBRIX_VERSION_MINOR;
}

const char *pembrix_version(void)
{
    return PEMBRIX_VERSION_STRING;
}

} // extern "C"
