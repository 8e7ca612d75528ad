// The host sides of the stream commands that both servers answer alike.
#include "shared/stream_calls.h"
#include "shared/cmdtext.h"
#include "shared/console.h"
#include "shared/trace.h"
#include "host/pc/console_check.h"
#include "host/process/breaks.h"
#include "host/files/dos_write.h"
#include "host/process/host_seams.h"
#include "host/files/dos_names.h"
#include "host/files/dos_stream.h"
#include "host/files/dos_text.h"
#include "host/link/link.h"

#include <cstring>
#include <sys/stat.h>

int16_t terminate_call() { return 0; }

// The last step of every open: the entry is in use only once the host stream
// exists, so a failed open leaves it free.
void fill_entry(int16_t stream_id, FILE *fileptr, int16_t open_m, int16_t exist_m,
                       int16_t access_m, int16_t lifetime_m) {
    STREAM_DESC *e = &filers[stream_id];
    bool console = console_descriptor(fileptr);
    // A pipe or a device the network reads is read as its bytes come
    // (host/dos_stream.h).  Nothing the network reads is held back in a
    // buffer from one command to the next: a file is read where it stands,
    // so a read answers what the file holds when it runs, also after
    // another stream or the host changed it; that is one read of the file a
    // command.  The standard input is read through stdio by nothing else (the
    // keyboard reads its descriptor), so it too can go unbuffered.  Writes
    // never wait in a buffer (write_to_stream); the console keeps its.
    struct stat st;
    bool regular = fstat(fileno(fileptr), &st) == 0 && S_ISREG(st.st_mode);
    e->as_bytes_come = !console && !regular && open_m != 1;
    if (!console && open_m != 1) setvbuf(fileptr, nullptr, _IONBF, 0);
    e->fileptr = fileptr;
    e->open_m = open_m;
    e->exist_m = exist_m;
    e->access_m = access_m;
    e->lifetime_m = lifetime_m;
    e->result = 0;
    e->console = console;
    e->keyboard = console && keyboard_descriptor(fileptr);
    e->typed_end = false;
    e->writing = false;
    e->may_wait = dos_write_may_wait(fileno(fileptr));
    e->device = false;
    e->text_file = access_m == 1 && regular && lifetime_m != lifetime_std;
    e->text_stop = false;
    e->inuse = 1;
}

// CON is the server's own console streams, read from standard input and
// written to standard output, and answers as they do; the other devices are
// the host files their setting gives them.  Nothing is ever created,
// emptied or deleted for a device's name.
static int16_t open_device(int16_t stream_id, dos_device d, int16_t open_mode, int16_t exist_mode,
                           int16_t access_method, int16_t lifetime) {
    STREAM_DESC *e = &filers[stream_id];
    FILE *fp;
    if (d == dos_con) {
        fp = open_mode == 1 ? stdout : stdin;
        lifetime = lifetime_std;
    } else {
        const char *path = dos_device_path(d);
        if (path == nullptr || (fp = dos_device_open(path, open_mode)) == nullptr) return 99;
    }
    strcpy(e->host, dos_device_label(d));
    fill_entry(stream_id, fp, open_mode, exist_mode, access_method, lifetime);
    e->device = true;
    e->text_file = false;
    if (fp == stdin && open_mode == 2) e->may_wait = dos_write_may_wait(fileno(stdout));  // written there
    return 0;
}

int16_t open_file_call(char *filename, int16_t length, int16_t access_method, int16_t open_mode,
                       int16_t exist_mode, int16_t record_length, int16_t *stream_id,
                       int16_t lifetime) {
    *stream_id = -1;
    if (length < 0 || length > stream_name_chars) return 2;
    if (access_method < 0 || access_method > 1) return 3;
    if (open_mode < 0 || open_mode > 2) return 4;
    if (exist_mode < 0 || exist_mode > 1) return 5;
    *stream_id = find_stream();
    if (*stream_id == -1) return 100;
    STREAM_DESC *e = &filers[*stream_id];
    filename[length] = '\0';
    strcpy(e->name, filename);
    static dos_name reached;
    bool resolved = open_mode == 0 ? dos_resolve_to_read(e->name, &reached) : dos_resolve(e->name, &reached);
    if (!resolved) return 99;
    if (trace_on) trace_reached(0, &reached);
    if (reached.device != dos_no_device)
        return open_device(*stream_id, reached.device, open_mode, exist_mode, access_method, lifetime);
    strcpy(e->host, reached.host);
    FILE *fp = dos_fopen(host_name(e->host), open_types[open_mode][exist_mode][access_method]);
    if (fp == nullptr) return 99;
    fill_entry(*stream_id, fp, open_mode, exist_mode, access_method, lifetime);
    return 0;
}

// open_mode 1 asks for an input stream (the standard input or the command
// line), 2 for an output stream (the standard output or error).
int16_t open_stream_call(int16_t std_stream_no, int16_t *stream_id, int16_t open_mode) {
    *stream_id = -1;
    if (open_mode == 1 && std_stream_no == 1) {
        *stream_id = stdcmd_id;
        return 0;
    }
    FILE *fp;
    const char *name;
    if (open_mode == 1 && std_stream_no == 0) fp = stdin, name = "stdin";
    else if (open_mode == 2 && std_stream_no == 0) fp = stdout, name = "stdout";
    else if (open_mode == 2 && std_stream_no == 1) fp = stderr, name = "stderr";
    else return 7;
    *stream_id = find_stream();
    if (*stream_id == -1) return 100;
    strcpy(filers[*stream_id].name, name);
    strcpy(filers[*stream_id].host, name);
    fill_entry(*stream_id, fp, fp == stdin ? 0 : 1, 0, 1, lifetime_std);
    return 0;
}

int16_t close_stream_call(int16_t stream_id, int16_t close_mode) {
    if (valid_stream(stream_id)) return filer_close_file(&filers[stream_id], close_mode);
    if (stream_id == stdcmd_id) {
        tcomoutptr = 0;  // the command line can be read again from its start
        return 0;
    }
    return 8;
}

static void read_from_position(STREAM_DESC *e, char *buffer, int16_t record_length, int16_t *bytes_read) {
    // Seeking to where the stream stands turns an update stream from writing
    // to reading and clears end of file.  A pipe has no position and is read
    // as it stands.  A stream that was read last holds nothing of the file
    // (fill_entry), so only its end of file is cleared, which costs no call:
    // the read looks at the end afresh.
    if (e->writing || (feof(e->fileptr) && ferror(e->fileptr))) {
        off_t here = ftello(e->fileptr);
        if (here >= 0) fseeko(e->fileptr, here, SEEK_SET);
        e->writing = false;
    } else if (feof(e->fileptr)) {
        clearerr(e->fileptr);
    }
    if (e->text_file) *bytes_read = (int16_t)dos_text_read(e->fileptr, buffer, record_length, &e->text_stop);
    else *bytes_read = (int16_t)dos_fread(e->fileptr, buffer, record_length, e->as_bytes_come);
}

// 99 after an error, 1 at end of file or a typed end of data (noted in the
// entry), else `otherwise`.
static int16_t block_result(STREAM_DESC *e, int16_t otherwise) {
    if (mark_failed_or_break(e)) return 99;
    if (feof(e->fileptr) || e->typed_end || e->text_stop) {
        e->result = 1;
        return 1;
    }
    return otherwise;
}

static int16_t read_stdcmd(int16_t record_length, char *buffer, int16_t *bytes_read) {
    if (record_length < 0 || record_length > block_limit) return 6;
    *bytes_read = tcomread(buffer, record_length);
    return *bytes_read < record_length ? 1 : 0;
}

int16_t read_stream_block(int16_t stream_id, int16_t record_length, char *buffer,
                          int16_t *bytes_read, console_end end) {
    *bytes_read = 0;
    if (valid_stream(stream_id)) {
        STREAM_DESC *e = &filers[stream_id];
        if (e->open_m == 1) return 8;
        if (record_length < 0 || record_length > block_limit) return 6;
        if (console_stream(e)) {
            int16_t result = read_terminal(buffer, record_length, e, bytes_read);
            return end == console_end::by_indicators ? block_result(e, result) : result;
        }
        read_from_position(e, buffer, record_length, bytes_read);
        return block_result(e, 0);
    }
    if (stream_id == stdcmd_id) return read_stdcmd(record_length, buffer, bytes_read);
    return 8;
}

// Console or file alike, the block is the host's before the reply: a block
// acknowledged is never one that a full disk could still lose.
int16_t write_stream_block(int16_t stream_id, const char *buffer, int16_t record_length,
                           int16_t *bytes_written) {
    *bytes_written = 0;
    if (!valid_stream(stream_id)) return 8;
    STREAM_DESC *e = &filers[stream_id];
    if (e->open_m == 0) return 8;
    if (record_length < 0 || record_length > block_limit) return 6;
    return write_terminal(buffer, record_length, e, bytes_written);
}

int16_t stream_access_call(int16_t stream_id, int16_t *access_method) {
    *access_method = -1;
    if (valid_stream(stream_id)) {
        *access_method = filers[stream_id].access_m;
        return 0;
    }
    if (stream_id == stdcmd_id) {
        *access_method = 1;
        return 0;
    }
    return 8;
}

int16_t stream_status_call(int16_t stream_id) {
    if (valid_stream(stream_id)) return filers[stream_id].result;
    if (stream_id == stdcmd_id) return tcomoutptr == tcominptr ? 1 : 0;
    return 8;
}

int16_t stream_length_call(int16_t stream_id, int32_t *length) {
    *length = -1;
    if (valid_stream(stream_id)) {
        STREAM_DESC *e = &filers[stream_id];
        if (console_stream(e)) return 8;
        return seek_file_length(e->fileptr, length);
    }
    if (stream_id == stdcmd_id) {
        *length = tcominptr;
        return 0;
    }
    return 8;
}

// A stream that cannot be positioned (a pipe) answers 99: its position did
// not move, and saying 0 would tell the network that it had.
int16_t stream_seek_call(int16_t stream_id, int32_t offset) {
    if (valid_stream(stream_id)) {
        STREAM_DESC *e = &filers[stream_id];
        if (console_stream(e)) return 10;
        if (offset < 0) return 105;
        if (fseeko(e->fileptr, offset, SEEK_SET) == 0) return 0;
        mark_failed_or_break(e);
        return 99;
    }
    if (stream_id == stdcmd_id) return 10;
    return 8;
}
