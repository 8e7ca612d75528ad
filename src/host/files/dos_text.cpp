// Text mode's translation.  See dos_text.h.
#include "host/files/dos_text.h"
#include "host/files/dos_write.h"

static const int ctrl_z = 0x1A;

size_t dos_text_read(FILE *fp, char *into, size_t n, bool *stopped) {
    size_t got = 0;
    *stopped = false;
    while (got < n) {
        int c = getc_unlocked(fp);
        if (c == EOF) break;
        if (c == ctrl_z) {
            ungetc(c, fp);
            *stopped = true;
            break;
        }
        if (c == '\r') {
            int next = getc_unlocked(fp);
            if (next == '\n') c = '\n';
            else if (next != EOF) ungetc(next, fp);
            else if (!ferror(fp)) clearerr(fp);  // a look past the end is no read past it
        }
        into[got++] = (char)c;
    }
    return got;
}

size_t dos_text_write(int fd, const char *data, size_t n, bool may_wait) {
    char lines[1024];
    size_t done = 0;
    while (done < n) {
        size_t used = 0, taken = done;
        while (taken < n && used + 2 <= sizeof lines) {
            if (data[taken] == '\n') lines[used++] = '\r';
            lines[used++] = data[taken++];
        }
        size_t out = dos_write(fd, lines, used, may_wait);
        if (out == used) {
            done = taken;
            continue;
        }
        // Only the bytes whose translation went out whole count as written.
        for (size_t at = 0; done < n; done++) {
            at += data[done] == '\n' ? 2 : 1;
            if (at > out) break;
        }
        break;
    }
    return done;
}
