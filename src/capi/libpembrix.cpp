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

// Marks a stream set up, so that one left zeroed or never set up is refused
// rather than read; the low bit is the CR that ended the last piece.
constexpr unsigned int set_up = 0x5042'0000u;
constexpr unsigned int after_cr_bit = 1u;

bool known(int mode)
{
    return mode >= 0 && mode < int{mode_count};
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

bool set_up_stream(const pembrix_stream *stream)
{
    return stream && known(stream->mode_) &&
           (stream->state_ & ~after_cr_bit) == set_up;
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
           (n > 0 && in == out && grows(stream->mode_));
}

convstate state_of(const pembrix_stream &stream)
{
    return convstate{(stream.state_ & after_cr_bit) != 0};
}

void keep(pembrix_stream &stream, convstate state)
{
    stream.state_ = set_up | (state.after_cr ? after_cr_bit : 0u);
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
    const std::size_t g = growth(static_cast<std::int16_t>(mode));
    return n > SIZE_MAX / g ? SIZE_MAX : g * n;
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

size_t pembrix_stream_convert(pembrix_stream *stream, const void *in, size_t n,
                              void *out)
{
    if (refused(stream, in, n, out, n))
        return fail_invalid();
    if (n == 0)
        return 0;
    convstate state = state_of(*stream);
    const std::size_t written =
        convert_bytes(static_cast<std::int16_t>(stream->mode_), state,
                      {static_cast<const std::uint8_t *>(in), n},
                      static_cast<std::uint8_t *>(out));
    keep(*stream, state);
    return written;
}

size_t pembrix_stream_convert_partial(pembrix_stream *stream, const void *in,
                                      size_t n, size_t *used, void *out,
                                      size_t room)
{
    if (!used || refused(stream, in, n, out, room))
        return fail_invalid();
    convstate state = state_of(*stream);
    const partial p =
        convert_partial(static_cast<std::int16_t>(stream->mode_), state,
                        {static_cast<const std::uint8_t *>(in), n},
                        static_cast<std::uint8_t *>(out), room);
    keep(*stream, state);
    *used = p.used;
    return p.written;
}

size_t pembrix_convert(int mode, const void *in, size_t n, void *out)
{
    pembrix_stream stream;
    if (pembrix_stream_init(&stream, mode) != 0)
        return static_cast<std::size_t>(-1);
    return pembrix_stream_convert(&stream, in, n, out);
}

const unsigned char *pembrix_table(int mode)
{
    return known(mode) ? convtab[static_cast<std::size_t>(mode)].data()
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
