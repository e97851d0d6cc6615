#include <atomic>

#include "common/convtab.h"
#include "common/modes.h"
#include "kernels/kernels.h"

namespace pembrix {
namespace {

// The rows the kernels work with: convtab, with each line-end byte mapped to
// the byte it becomes, so that the kernels need not know the modes. In
// dos2ami a CR becomes LF; in mac2dos it becomes the LF of an inserted CR.
constexpr std::array<convrow, table_mode_count> rows = {
    detail::remap(convtab[dos2ami], CR, LF), convtab[ami2dos], convtab[dos2mac],
    detail::remap(convtab[mac2dos], CR, LF), convtab[ami2mac], convtab[mac2ami],
};

static_assert(rows[ami2dos][LF] == LF && rows[mac2dos][CR] == LF,
              "the kernels insert CR LF for each mark");

std::atomic<const kernel *> active{nullptr};

// The kernel is chosen as the library loads, before a caller's thread can
// ask for it: the shared library is built without the C++ runtime, and so
// without guarded statics. The lists of kernels are made then too. A kernel
// that a static constructor named earlier (a test build's) stays.
const kernel *choose()
{
    compiled_kernels();
    const kernel *none = nullptr;
    active.compare_exchange_strong(none, &best_kernel());
    return active.load();
}
[[maybe_unused]] const kernel *const chosen = choose();

} // namespace

const kernel &active_kernel()
{
    const kernel *k = active.load(std::memory_order_acquire);
    return k ? *k : best_kernel();
}

void use_kernel(const kernel &k)
{
    active.store(&k, std::memory_order_release);
}

// In common/utf8.cpp.
std::size_t convert_utf8(std::int16_t mode, convstate &state,
                         std::span<const std::uint8_t> in, std::uint8_t *out,
                         convcounts &counts);
std::size_t finish_utf8(std::int16_t mode, convstate &state, std::uint8_t *out,
                        convcounts &counts);

std::size_t finish_bytes(std::int16_t mode, convstate &state, std::uint8_t *out,
                         convcounts *counts)
{
    convcounts none;
    return finish_utf8(mode, state, out, counts ? *counts : none);
}

std::size_t convert_bytes(std::int16_t mode, convstate &state,
                          std::span<const std::uint8_t> in, std::uint8_t *out,
                          convcounts *counts)
{
    if (mode >= std::int16_t{table_mode_count}) {
        convcounts none;
        return convert_utf8(mode, state, in, out, counts ? *counts : none);
    }
    const kernel &k = active_kernel();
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

} // namespace pembrix
