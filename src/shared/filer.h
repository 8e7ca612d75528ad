// The stream table: the host files and streams that the network has open,
// and the routines that the stream commands of both servers share.  The
// longest name an entry holds is a build parameter of each program.
#pragma once
#include <cstdint>
#include <cstdio>
#include "shared/sizes.h"
#include "host/files/dos_names.h"

const int filer_entries = 20;
const int16_t stdcmd_id = 21;  // the command-line pseudo-stream

enum : int16_t { lifetime_file = 0, lifetime_temp = 1, lifetime_std = 2 };

struct STREAM_DESC {
    int16_t inuse;       // 1 while the entry holds an open stream
    FILE *fileptr;
    int16_t open_m;      // 0 input, 1 output, 2 update
    int16_t exist_m;     // 0 old, 1 new
    int16_t access_m;    // 0 binary, 1 text
    int16_t lifetime_m;  // lifetime_file, lifetime_temp or lifetime_std
    int16_t result;      // 0, 1 after end of file, -416 after an I/O error
    char name[stream_name_chars + 1];
    bool console;        // its descriptor is a terminal (a kind that never changes while open)
    bool keyboard;       // a console on the terminal of standard input: read as the keyboard's lines
    bool typed_end;      // its end of data was typed ahead: kept as a terminal's end of file is
    bool as_bytes_come;  // a pipe or device read: unbuffered, read as bytes come
    bool writing;        // written since it was last positioned: a read must position first
    bool may_wait;       // not a regular file: a write may wait for a reader
    bool device;         // opened under a device name: nothing to delete
    bool text_file;      // a regular file in text mode: its reads and writes are translated
    bool text_stop;      // the last read met the Ctrl-Z that ends a text file's data
    char host[dos_host_chars + 1];  // the host name `name` reached when it was opened
};

extern STREAM_DESC filers[filer_entries];
extern const char *const open_types[3][2][2];

int16_t find_stream();
int16_t valid_stream(int16_t n);
int16_t make_file_name(char *name);
int16_t seek_file_length(FILE *fptr, int32_t *length);
int16_t filer_close_file(STREAM_DESC *streamp, int16_t close_mode);
int16_t make_hx_err(int16_t c_err);

// Every write through an entry goes here: the bytes reach the host before it
// returns how many did; fewer marks the entry failed (-416).  It marks the
// entry as writing, so that the next read positions the stream first.
int16_t write_to_stream(STREAM_DESC *e, const char *buffer, int16_t length);
// Whether the entry has failed: marks it -416 when its host stream's error
// indicator is set.  A break that cut the transfer short ends the server
// here instead: the call may not return.
bool mark_failed_or_break(STREAM_DESC *e);
int delete_file(const char *name);
void filer_init();
void filer_close();
