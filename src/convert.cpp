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

static_assert(rows[ami2dos][LF] == LF && rows[mac2dos][CR] == LF,
              "the kernels insert CR LF for each mark");

} // namespace

std::size_t convert_bytes(std::int16_t mode, convstate &state,
                          std::span<const std::uint8_t> in, std::uint8_t *out)
{
    const kernel &k = best_kernel();
    const convrow &row = rows[static_cast<std::size_t>(mode)];
    switch (mode) {
    case dos2ami:
    case dos2mac:
        return k.drop_lf_after_cr(row, in.data(), out, in.size(),
                                  state.after_cr);
    case ami2dos:
    case mac2dos:
        return k.insert_cr_before(row, mode == ami2dos ? LF : CR, in.data(),
                                  out, in.size());
    default: // ami2mac, mac2ami: the rows turn LF into CR, and CR into LF
        k.translate(row, in.data(), out, in.size());
        return in.size();
    }
}

chunk *convert(chunk *in, std::int16_t mode, convstate &state, chunk *out)
{
    if (mode < 0 || mode >= std::int16_t{mode_count})
        return in;
    const std::span<const std::uint8_t> bytes(
        in->data, static_cast<std::size_t>(in->count));
    out->count =
        static_cast<std::int16_t>(convert_bytes(mode, state, bytes, out->data));
    return out;
}

} // namespace pembrix
