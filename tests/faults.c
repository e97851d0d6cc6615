/* Preloaded into the program by the command-line tests: malloc fails for
 * every request of exactly FAILALLOC_SIZE bytes. */
#include <errno.h>
#include <stddef.h>
#include <stdlib.h>

extern void *__libc_malloc(size_t);

void *malloc(size_t n)
{
    static size_t fail_size;
    static int ready;
    if (!ready) {
        const char *s = getenv("FAILALLOC_SIZE");
        fail_size = s ? (size_t)strtoull(s, NULL, 10) : 0;
        ready = 1;
    }
    if (fail_size && n == fail_size) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_malloc(n);
}
