// Preloaded into a server by the benchmark: counts heap allocations and, on
// SIGURG, writes "allocations N" on the standard error stream, so the
// benchmark can tell how many a run of commands made.  SIGURG, because its
// default is to be ignored: the servers leave it alone, where every signal
// that would end them is a break of theirs.
#include <csignal>
#include <cstddef>
#include <unistd.h>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);

static volatile unsigned long allocations = 0;

void *malloc(size_t n) {
    allocations = allocations + 1;
    return __libc_malloc(n);
}
void *calloc(size_t n, size_t size) {
    allocations = allocations + 1;
    return __libc_calloc(n, size);
}
void *realloc(void *p, size_t n) {
    allocations = allocations + 1;
    return __libc_realloc(p, n);
}
void *memalign(size_t align, size_t n) {
    allocations = allocations + 1;
    return __libc_memalign(align, n);
}
void *aligned_alloc(size_t align, size_t n) { return memalign(align, n); }
int posix_memalign(void **p, size_t align, size_t n) {
    *p = memalign(align, n);
    return *p ? 0 : 12;  // ENOMEM
}
}

static void report(int) {
    char text[40] = "allocations ";
    char digits[24];
    int n = 0;
    unsigned long v = allocations;
    do digits[n++] = (char)('0' + v % 10);
    while ((v /= 10) != 0);
    int at = 12;
    while (n > 0) text[at++] = digits[--n];
    text[at++] = '\n';
    ssize_t ignored = write(2, text, at);
    (void)ignored;
}

__attribute__((constructor)) static void install() { signal(SIGURG, report); }
