#include <cstdio>
#include <cstdlib>

#include "convtab.h"
#include "kernels.h"
#include "pembrix.h"

namespace pembrix {
namespace {

// The rows the kernels work with: convtab, with each line-end byte mapped to
// the byte it becomes, so that the kernels need not know the modes. In
// dos2ami a CR becomes LF; in mac2dos it becomes the LF of an inserted CR.
constexpr std::array<convrow, mode_count> rows = {
    detail::remap(convtab[dos2ami], CR, LF), convtab[ami2dos], convtab[dos2mac],
    detail::remap(convtab[mac2dos], CR, LF), convtab[ami2mac], convtab[mac2ami],
};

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
    if (mode < 0 || mode >= std::int16_t{mode_count})
        return in;
    const kernel &k = best_kernel();
    const convrow &row = rows[static_cast<std::size_t>(mode)];
    const auto n = static_cast<std::size_t>(in->count);
    switch (mode) {
    case dos2ami:
    case dos2mac:
        in->count = static_cast<std::int16_t>(
            k.drop_lf_after_cr(row, in->data, in->data, n, state.after_cr));
        return in;
    case ami2dos:
    case mac2dos: {
        chunk *out = new_chunk();
        const std::uint8_t mark = mode == ami2dos ? LF : CR;
        out->count = static_cast<std::int16_t>(
            k.insert_cr_before(row, mark, in->data, out->data, n));
        return out;
    }
    default: // ami2mac, mac2ami: the rows turn LF into CR, and CR into LF
        k.translate(row, in->data, in->data, n);
        return in;
    }
}

} // namespace pembrix
