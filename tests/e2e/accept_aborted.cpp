// Preloaded into a server (LD_PRELOAD): its first accept takes the
// connection that waits, closes it and answers ECONNABORTED, as a kernel
// does for a connection its peer gave up before it was accepted.  Every
// later accept is the system's own.
#include <cerrno>
#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int accept4(int fd, sockaddr *address, socklen_t *length, int flags) {
    using accept4_call = int (*)(int, sockaddr *, socklen_t *, int);
    static accept4_call real = (accept4_call)dlsym(RTLD_NEXT, "accept4");
    static bool aborted = false;
    int conn = real(fd, address, length, flags);
    if (conn < 0 || aborted) return conn;
    aborted = true;
    close(conn);
    errno = ECONNABORTED;
    return -1;
}
