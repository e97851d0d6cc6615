// What the benchmarks' own tables time with: one call, by the steady clock.
#pragma once

#include <chrono>

namespace pembrix::bench {

// Nanoseconds that one call of f takes.
template <class F> double timed(F &&f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::nano>(
               std::chrono::steady_clock::now() - start)
        .count();
}

} // namespace pembrix::bench
