// Prints the name of the kernel the converter picks on this CPU; with --all,
// the names of every kernel it can run, in order; with --compiled, of every
// kernel built in. For the tests, which run it under emulated CPUs and hold
// the list of kernels they build for to the library's; not part of the
// program.
#include <cstdio>
#include <cstring>
#include <span>

#include "kernels/kernels.h"

namespace {

void print(std::span<const pembrix::kernel> list)
{
    const char *sep = "";
    for (const pembrix::kernel &k : list) {
        std::printf("%s%s", sep, k.name);
        sep = " ";
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--all") == 0) {
        print(pembrix::kernels());
    } else if (argc > 1 && std::strcmp(argv[1], "--compiled") == 0) {
        print(pembrix::compiled_kernels());
    } else {
        std::printf("%s\n", pembrix::best_kernel().name);
    }
    return 0;
}
