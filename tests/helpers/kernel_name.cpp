// Prints the name of the kernel the converter picks on this CPU; with --all,
// the names of every kernel it can run, in order. For CI, which runs it
// under emulated CPUs; not part of the program.
#include <cstdio>
#include <cstring>

#include "kernels/kernels.h"

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--all") == 0) {
        const char *sep = "";
        for (const pembrix::kernel &k : pembrix::kernels()) {
            std::printf("%s%s", sep, k.name);
            sep = " ";
        }
        std::printf("\n");
    } else {
        std::printf("%s\n", pembrix::best_kernel().name);
    }
    return 0;
}
