// The operations DOS offers on names (make and remove a directory, delete,
// rename, attributes, dates, free space, the current directory), on the DOS
// names of dos_names.h, which keep the current drive and each drive's
// current directory.  The interrupt 21h functions and the command
// interpreter's built-ins both reach files through here.
//
// Failures are DOS's error codes, as DOS left them in AX.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/stat.h>
#include "host/files/dos_names.h"

const uint16_t dos_ok = 0;
const uint16_t dos_bad_function = 1;
const uint16_t dos_file_not_found = 2;
const uint16_t dos_path_not_found = 3;
const uint16_t dos_access_denied = 5;
const uint16_t dos_bad_handle = 6;
const uint16_t dos_bad_drive = 15;
const uint16_t dos_current_directory = 16;
const uint16_t dos_not_same_device = 17;
const uint16_t dos_no_more_files = 18;

// Attribute bits of a directory entry.
enum : uint8_t {
    dos_read_only = 0x01,
    dos_hidden = 0x02,
    dos_system = 0x04,
    dos_volume = 0x08,
    dos_directory = 0x10,
    dos_archive = 0x20,
};

// The error code for the errno a host call left.
uint16_t dos_error_of(int err);

// How many drive letters there are, as 0Eh answers: E: or the last drive
// PRYSSOR_DRIVES maps, as DOS's LASTDRIVE.
int dos_drive_count();

// The host name of a DOS name, resolved by the DOS names (dos_names.h) from
// the current directory of its drive, into `out`.  A device is refused
// (access denied): nothing here is done to one.
uint16_t dos_host_name(const char *name, char *out, size_t size);
// The same for a name that is only read (dos_resolve_to_read).
uint16_t dos_host_name_to_read(const char *name, char *out, size_t size);

// The current directory of `drive` (0 the current one, 1 A:, ...) in
// capitals, without drive or leading backslash ("" at the root).
uint16_t dos_get_directory(int drive, char *out, size_t size);
uint16_t dos_change_directory(const char *name);

// Confined (PRYSSOR_ROOT), refused (access denied): see dos_dir.cpp.
uint16_t dos_make_directory(const char *name);
uint16_t dos_remove_directory(const char *name);
// Files only; one read-only for its owner stays (access denied).
uint16_t dos_delete(const char *name);
// unlink() of the host name `host`, refused (EACCES) for a file whose owner
// may not write it, whoever runs the server: DOS kept read-only files.
int dos_unlink_file(const char *host);
// A file read-only for its owner keeps its name (access denied).
uint16_t dos_rename_file(const char *present, const char *new_name);

// The attributes the host can say: directory, read-only (the owner's write
// bit is clear), archive for every file.
uint8_t dos_attributes_of(const struct stat &st);
uint16_t dos_get_attributes(const char *name, uint8_t *attributes);
// Only read-only can be set or cleared; the other bits are accepted and
// have no host counterpart (directory and volume are refused as DOS did).
uint16_t dos_set_attributes(const char *name, uint8_t attributes);

// DOS time and date of a calendar time (local), and back.
void dos_stamp_of(time_t t, uint16_t *time, uint16_t *date);
time_t dos_stamp_time(uint16_t time, uint16_t date);

// Free space of `drive` (0 current, 1 A:, ...) in DOS's units, capped at
// what a DOS disk could hold (65524 clusters of 32 KiB).
struct dos_space {
    uint16_t sectors_per_cluster, free_clusters, bytes_per_sector, total_clusters;
};
uint16_t dos_free_space(int drive, dos_space *s);
