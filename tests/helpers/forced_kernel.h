// How a test build of the program that forces a kernel (forced_kernel.cpp)
// says that it cannot: before main, with this status and this start of its
// message, so that the command-line tests skip it.
#pragma once

namespace forced_kernel {

inline constexpr int cannot_run = 77;
inline constexpr char refusal[] = "test build: no ";

} // namespace forced_kernel
