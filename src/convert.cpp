#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "convtab.h"
#include "kernels.h"
#include "pembrix.h"

namespace pembrix {
namespace {

std::uint8_t *translate(const convrow &row, const std::uint8_t *in,
                        std::size_t n, std::uint8_t *out)
{
    best_kernel().translate(row, in, out, n);
    return out + n;
}

const std::uint8_t *find(const std::uint8_t *p, const std::uint8_t *end,
                         std::uint8_t byte)
{
    const void *hit = std::memchr(p, byte, static_cast<std::size_t>(end - p));
    return hit ? static_cast<const std::uint8_t *>(hit) : end;
}

// dos2ami, dos2mac: a CR becomes eol, and an LF right after it (perhaps at
// the start of the next chunk) is the same line end and is dropped. Writes
// at most one byte per byte read, so out may equal in.
std::size_t join_crlf(const convrow &row, std::uint8_t eol,
                      const std::uint8_t *in, std::size_t n, std::uint8_t *out,
                      convstate &state)
{
    const std::uint8_t *end = in + n;
    std::uint8_t *o = out;
    if (state.after_cr && *in == LF)
        ++in;
    state.after_cr = false;
    while (in != end) {
        const std::uint8_t *cr = find(in, end, CR);
        o = translate(row, in, static_cast<std::size_t>(cr - in), o);
        if (cr == end)
            break;
        *o++ = eol;
        in = cr + 1;
        if (in == end)
            state.after_cr = true;
        else if (*in == LF)
            ++in;
    }
    return static_cast<std::size_t>(o - out);
}

// ami2dos, mac2dos: every `from` byte becomes CR LF; out holds 2 * n bytes.
std::size_t split_eol(const convrow &row, std::uint8_t from,
                      const std::uint8_t *in, std::size_t n, std::uint8_t *out)
{
    const std::uint8_t *end = in + n;
    std::uint8_t *o = out;
    while (in != end) {
        const std::uint8_t *hit = find(in, end, from);
        o = translate(row, in, static_cast<std::size_t>(hit - in), o);
        if (hit == end)
            break;
        *o++ = CR;
        *o++ = LF;
        in = hit + 1;
    }
    return static_cast<std::size_t>(o - out);
}

[[noreturn]] void alloc_failed(std::size_t bytes)
{
    std::fprintf(stderr, "pembrix: error: Can't alloc %u bytes of memory!\n",
                 static_cast<unsigned>(bytes));
    std::exit(1);
}

chunk *new_chunk()
{
    auto *c = static_cast<chunk *>(std::malloc(sizeof(chunk)));
    if (!c)
        alloc_failed(sizeof(chunk));
    c->count = 0;
    c->data = static_cast<std::uint8_t *>(std::malloc(grown_size));
    if (!c->data)
        alloc_failed(grown_size);
    return c;
}

} // namespace

void chunk_free::operator()(chunk *c) const noexcept
{
    if (c) {
        std::free(c->data);
        std::free(c);
    }
}

chunk *convert(chunk *in, std::int16_t mode, convstate &state)
{
    const auto n = static_cast<std::size_t>(in->count);
    std::uint8_t *data = in->data;
    switch (mode) {
    case dos2ami:
    case dos2mac: {
        const std::uint8_t eol = mode == dos2ami ? LF : CR;
        const std::size_t len =
            join_crlf(convtab[mode], eol, data, n, data, state);
        in->count = static_cast<std::int16_t>(len);
        return in;
    }
    case ami2dos:
    case mac2dos: {
        chunk *out = new_chunk();
        const std::uint8_t from = mode == ami2dos ? LF : CR;
        const std::size_t len =
            split_eol(convtab[mode], from, data, n, out->data);
        out->count = static_cast<std::int16_t>(len);
        return out;
    }
    case ami2mac:
    case mac2ami:
        translate(convtab[mode], data, n, data);
        return in;
    default:
        return in;
    }
}

} // namespace pembrix
