// The stream table: finding a free entry, checking an identifier, closing one
// or all, temporary names, a file's length, writes and a stream's failure.
#include "shared/filer.h"
#include "host/process/breaks.h"
#include "host/files/dos_dir.h"
#include "host/files/dos_text.h"
#include "host/files/dos_write.h"
#include "host/files/host_files.h"
#include "host/process/host_seams.h"

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

STREAM_DESC filers[filer_entries];

// "e": close-on-exec, so that a command the network runs (code 26) holds
// none of the network's files.
const char *const open_types[3][2][2] = {
    {{"rbe", "rte"}, {"rbe", "rte"}},
    {{"r+be", "r+te"}, {"wbe", "wte"}},
    {{"r+be", "r+te"}, {"w+be", "w+te"}},
};

int16_t find_stream() {
    for (int16_t i = 0; i < filer_entries; i++)
        if (filers[i].inuse == 0) return i;
    return -1;
}

int16_t valid_stream(int16_t n) { return n >= 0 && n < filer_entries && filers[n].inuse != 0; }

// Temporary names: "hxs" and AA.AAA, AA.AAB, ... ZZ.ZZZ, the first that names
// nothing in the current directory (a dangling link counts as something).
int16_t make_file_name(char *name) {
    char work[10] = "hxsAA.AAA";
    static const int letters[5] = {8, 7, 6, 4, 3};  // fastest-changing first
    for (;;) {
        struct stat st;
        if (host_stat(host_name(work), &st, false) != 0) {
            strcpy(name, work);
            return 1;
        }
        int i = 0;
        while (i < 5 && work[letters[i]] == 'Z') work[letters[i++]] = 'A';
        if (i == 5) break;
        work[letters[i]]++;
    }
    name[0] = '\0';
    return 0;
}

int16_t seek_file_length(FILE *fptr, int32_t *length) {
    off_t here = ftello(fptr);
    if (here < 0) return 99;
    if (fseeko(fptr, 0, SEEK_END) != 0) return 99;
    off_t end = ftello(fptr);
    // A length that a 32-bit reply cannot carry is a failure, not a wrong number.
    *length = (end < 0 || end > INT32_MAX) ? -1 : (int32_t)end;
    if (*length == -1) return 99;
    if (fseeko(fptr, here, SEEK_SET) != 0) return 99;
    return 0;
}

// Whether `name` still leads to the file the stream had open: someone may
// have removed it and the name come to mean another file, which is not ours
// to delete.  A stream opened through a symbolic link holds the link's
// target, so the name is followed as the open followed it.
static bool still_named(const struct stat &opened, const char *name) {
    struct stat now;
    return host_stat(host_name(name), &now, true) == 0 && now.st_dev == opened.st_dev &&
           now.st_ino == opened.st_ino;
}

// A temporary file is deleted even when its last bytes could not be written:
// nobody wants them, and it must not be left behind.  An ordinary file whose
// close failed is left alone.
int16_t filer_close_file(STREAM_DESC *streamp, int16_t close_mode) {
    if (close_mode < 0 || close_mode > 1) return 9;
    if (streamp->lifetime_m == lifetime_std || streamp->device) {
        if (streamp->lifetime_m != lifetime_std && fclose(streamp->fileptr) != 0) {
            streamp->inuse = 0;
            return 99;
        }
        streamp->inuse = 0;
        return 0;
    }
    struct stat opened;
    bool known = fstat(fileno(streamp->fileptr), &opened) == 0;
    int closed = fclose(streamp->fileptr);
    streamp->inuse = 0;
    bool temporary = streamp->lifetime_m == lifetime_temp;
    if (closed != 0 && !temporary) return 99;
    if (close_mode == 1 || temporary)
        if (!known || !still_named(opened, streamp->host) || delete_file(streamp->host) != 0)
            return 99;
    return closed != 0 ? 99 : 0;
}

int16_t make_hx_err(int16_t c_err) { return (int16_t)(-400 - c_err); }

// The block is handed to the host before the command answers, so what the
// network was told is written is the host's, and a device that cannot take
// it is heard at once.  Whatever the library still holds for the stream (the
// server's own text on the standard output) goes first, and the flush puts
// the descriptor where the stream stands, so the block lands there.
int16_t write_to_stream(STREAM_DESC *e, const char *buffer, int16_t length) {
    e->writing = true;
    size_t written = 0;
    // CON for update is read from standard input and written to standard output.
    FILE *out = e->fileptr == stdin ? stdout : e->fileptr;
    if (fflush(out) == 0)
        written = e->text_file && dos_text_crlf() ? dos_text_write(fileno(out), buffer, (size_t)length, e->may_wait)
                                                  : dos_write(fileno(out), buffer, (size_t)length, e->may_wait);
    if (written < (size_t)length) e->result = make_hx_err(16);
    return (int16_t)written;
}

// A write that failed left the entry marked: like the stream's error
// indicator, that stays until the stream is closed.  A break that cut a
// transfer on a pipe short is taken first: the failure was the break's, and
// the network hears of neither.
bool mark_failed_or_break(STREAM_DESC *e) {
    if (e->result == make_hx_err(16)) return true;
    if (!ferror(e->fileptr)) return false;
    dos_check_break();
    e->result = make_hx_err(16);
    return true;
}

// Files only: remove() would also take an empty directory that the network
// had opened by name and closed with deletion.  A file read-only for its
// owner stays, as DOS kept it.  `name` is a host name (the one a stream's
// name reached).
int delete_file(const char *name) { return dos_unlink_file(host_name(name)); }

void filer_init() {
    for (STREAM_DESC &e : filers) e.inuse = 0;
}

// Nothing written waits in a stream's buffer (write_to_stream), so closing
// can lose no byte that the network was told was written.
void filer_close() {
    for (STREAM_DESC &e : filers) {
        if (e.inuse == 0) continue;
        filer_close_file(&e, 0);
        e.inuse = 0;
    }
}
