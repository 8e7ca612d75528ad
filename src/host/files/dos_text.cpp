// Text mode's translation.  See dos_text.h.
#include "host/files/dos_text.h"
#include "host/files/dos_write.h"

static const int ctrl_z = 0x1A;

// The stream holds nothing of the file between commands, so a block is read
// in as few reads of the file as it takes and translated where it lies: a
// CR LF pair as LF, the data ended at a Ctrl-Z, which is given back to the
// file (read again by the next read, as DOS did until a seek moved past it).
size_t dos_text_read(FILE *fp, char *into, size_t n, bool *stopped) {
    size_t got = 0;
    *stopped = false;
    while (got < n && !feof(fp) && !ferror(fp)) {
        size_t end = got + fread(into + got, 1, n - got, fp);
        for (size_t at = got; at < end; at++) {
            char c = into[at];
            if (c == ctrl_z) {
                fseeko(fp, -(off_t)(end - at), SEEK_CUR);
                *stopped = true;
                return got;
            }
            if (c == '\r' && at + 1 < end) {
                if (into[at + 1] == '\n') c = into[++at];
            } else if (c == '\r') {  // the block's last byte: the pair may go on past it
                int next = getc_unlocked(fp);
                if (next == '\n') c = '\n';
                else if (next != EOF) ungetc(next, fp);
                else if (!ferror(fp)) clearerr(fp);  // a look past the end is no read past it
            }
            into[got++] = c;
        }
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
