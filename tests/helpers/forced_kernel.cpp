// Test builds of the program: the library converts with the kernel named at
// build time (PEMBRIX_FORCED_KERNEL), set before main runs, as any caller of
// pembrix_use_kernel may set it. The program itself never forces one.
#include <pembrix/pembrix.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "forced_kernel.h"

namespace {

[[maybe_unused]] const bool forced = [] {
    if (pembrix_use_kernel(PEMBRIX_FORCED_KERNEL) != 0) {
        std::fprintf(stderr, "%s%s kernel: %s\n", forced_kernel::refusal,
                     PEMBRIX_FORCED_KERNEL,
                     errno == ENOTSUP ? "this CPU cannot run it"
                                      : "not built for this CPU");
        std::_Exit(forced_kernel::cannot_run);
    }
    // Whatever else sets up the library as the program starts must keep it.
    std::atexit([] {
        if (std::strcmp(pembrix_kernel(), PEMBRIX_FORCED_KERNEL) != 0) {
            std::fprintf(stderr, "test build: the %s kernel was not kept\n",
                         PEMBRIX_FORCED_KERNEL);
            std::_Exit(70);
        }
    });
    return true;
}();

} // namespace
