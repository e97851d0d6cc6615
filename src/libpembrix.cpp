// The C interface: a thin layer over convert_bytes and convtab.
#include <pembrix/pembrix.h>

#include <cerrno>
#include <cstdint>
#include <span>

#include "convtab.h"
#include "kernels.h"
#include "pembrix.h"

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

// The kernel is chosen as the library loads, before a caller's thread can
// ask for it: the shared library is built without the C++ runtime, and so
// without guarded statics.
[[maybe_unused]] const kernel &chosen = best_kernel();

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
    if (!stream || !known(stream->mode_) ||
        (stream->state_ & ~after_cr_bit) != set_up)
        return fail_invalid();
    if (n == 0)
        return 0;
    if (!in || !out)
        return fail_invalid();
    convstate state{(stream->state_ & after_cr_bit) != 0};
    const std::size_t written =
        convert_bytes(static_cast<std::int16_t>(stream->mode_), state,
                      {static_cast<const std::uint8_t *>(in), n},
                      static_cast<std::uint8_t *>(out));
    stream->state_ = set_up | (state.after_cr ? after_cr_bit : 0u);
    return written;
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
