// The guess's counts of one piece a byte at a time, with nothing to share
// with the kernels' counters but the steps of count.h: what every kernel's
// counter, the scalar one's too, must give.
#pragma once

#include "guess/count.h"

#include <algorithm>

namespace check {

inline void count_bytewise(const std::uint8_t *, std::size_t n,
                           pembrix::guess::scanner &sc,
                           pembrix::guess::tally &t)
{
    for (std::size_t i = 0; i < n;) {
        const std::size_t end = std::min(n, i + pembrix::guess::span_limit);
        pembrix::guess::count_span(i, end, sc, t);
        i = end;
    }
}

} // namespace check
