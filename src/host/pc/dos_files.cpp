// Interrupt 21h's file and directory functions on the simulated PC: the
// disk transfer area and the directory search, directories, deleting,
// renaming, attributes, file dates, free space, and the current drive and
// directory.  Names are read from the simulated memory and reach the host
// through the DOS names (host/files/dos_dir.h).  A failure sets the carry
// flag and leaves DOS's error code in AX.
#include "host/pc/sim_services.h"
#include "host/files/dos_dir.h"
#include "host/files/dos_search.h"

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// A name as DOS took it: at most 128 bytes with its zero.
const uint16_t name_bytes = 128;

// The zero-terminated name at segment:offset; false when it is longer.
static bool name_at(uint16_t segment, uint16_t offset, char out[name_bytes]) {
    for (uint16_t i = 0; i < name_bytes; i++) {
        out[i] = (char)sim_pc_peek(segment, (uint16_t)(offset + i));
        if (out[i] == '\0') return true;
    }
    return false;
}

static bool failed(regs *r, uint16_t error) {
    if (error == dos_ok) return false;
    r->ax = error;
    return true;
}

// The functions that take one name at DS:DX and give an error or nothing.
static bool with_name(regs *r, uint16_t (*operation)(const char *)) {
    char name[name_bytes];
    if (!name_at(r->ds, r->dx, name)) return failed(r, dos_path_not_found);
    return failed(r, operation(name));
}

static bool make_directory(regs *r) { return with_name(r, dos_make_directory); }
static bool remove_directory(regs *r) { return with_name(r, dos_remove_directory); }
static bool change_directory(regs *r) { return with_name(r, dos_change_directory); }
static bool delete_file(regs *r) { return with_name(r, dos_delete); }

// ---- The disk transfer area and the search ----

// The area starts where DOS put it for a program: offset 80h of its program
// segment prefix, the paragraphs before the code.
static uint16_t dta_segment = sim_pc_cs - 0x10, dta_offset = 0x80;

// 1Ah: the area is at DS:DX from now on.
static bool set_dta(regs *r) {
    dta_segment = r->ds;
    dta_offset = r->dx;
    return false;
}

// 2Fh: ES:BX <- the area.
static bool get_dta(regs *r) {
    r->es = dta_segment;
    r->bx = dta_offset;
    return false;
}

// The search works on a copy of the area, which goes back to the
// simulated memory (whose offsets wrap within the segment).
static bool search(regs *r, bool first) {
    uint8_t area[dos_dta_size];
    sim_pc_read(dta_segment, dta_offset, area, dos_dta_size);
    dos_set_dta(area);
    uint16_t e;
    if (first) {
        char pattern[name_bytes];
        e = name_at(r->ds, r->dx, pattern) ? dos_search_first(pattern, (uint8_t)r->cx) : dos_path_not_found;
    } else {
        e = dos_search_next();
    }
    sim_pc_write(dta_segment, dta_offset, area, dos_dta_size);
    dos_set_dta(nullptr);
    return failed(r, e);
}

// 4Eh: the first entry that DS:DX names, CX the attribute mask.
static bool find_first(regs *r) { return search(r, true); }
// 4Fh: the next entry of the search the area holds.
static bool find_next(regs *r) { return search(r, false); }

// ---- Attributes, renaming, dates ----

// 43h: AL 0: CX <- the attributes of DS:DX; AL 1: sets them from CX.
static bool attributes(regs *r) {
    char name[name_bytes];
    if (low(r->ax) > 1) return failed(r, dos_bad_function);
    if (!name_at(r->ds, r->dx, name)) return failed(r, dos_path_not_found);
    if (low(r->ax) == 1) return failed(r, dos_set_attributes(name, low(r->cx)));
    uint8_t a = 0;
    if (failed(r, dos_get_attributes(name, &a))) return true;
    r->cx = a;
    return false;
}

// 56h: DS:DX is renamed ES:DI.
static bool rename(regs *r) {
    char present[name_bytes], new_name[name_bytes];
    if (!name_at(r->ds, r->dx, present) || !name_at(r->es, r->di, new_name))
        return failed(r, dos_path_not_found);
    return failed(r, dos_rename_file(present, new_name));
}

// 57h: AL 0: CX <- the time, DX <- the date of handle BX; AL 1: sets them.
// The handles the host has here are the standard ones, 0 to 2.
static bool file_date(regs *r) {
    if (low(r->ax) > 1) return failed(r, dos_bad_function);
    if (r->bx > 2) return failed(r, dos_bad_handle);
    int fd = r->bx;
    if (low(r->ax) == 1) {
        timespec both[2];
        both[0].tv_sec = both[1].tv_sec = dos_stamp_time(r->cx, r->dx);
        both[0].tv_nsec = both[1].tv_nsec = 0;
        return futimens(fd, both) == 0 ? false : failed(r, dos_access_denied);
    }
    struct stat st;
    if (fstat(fd, &st) != 0) return failed(r, dos_bad_handle);
    dos_stamp_of(st.st_mtime, &r->cx, &r->dx);
    return false;
}

// ---- Drives, free space, the current directory ----

// 0Eh: DL the drive to make current (0 A:); AL <- how many letters there are.
// A drive that does not exist leaves the current one, as DOS did.
static bool select_drive(regs *r) {
    dos_set_current_drive(low(r->dx));
    set_al(r, (uint8_t)dos_drive_count());
    return false;
}

// 19h: AL <- the current drive (0 A:).
static bool current_drive(regs *r) {
    set_al(r, (uint8_t)dos_current_drive());
    return false;
}

// 36h: DL the drive (0 current, 1 A:); AX <- sectors per cluster, BX <-
// free clusters, CX <- bytes per sector, DX <- clusters.  A drive that does
// not exist gives AX = FFFFh, without the carry, as DOS did.
static bool free_space(regs *r) {
    dos_space s;
    if (dos_free_space(low(r->dx), &s) != dos_ok) {
        r->ax = 0xFFFF;
        return false;
    }
    r->ax = s.sectors_per_cluster;
    r->bx = s.free_clusters;
    r->cx = s.bytes_per_sector;
    r->dx = s.total_clusters;
    return false;
}

// 47h: DL the drive (0 current, 1 A:); the 64 bytes at DS:SI <- its current
// directory, without drive and leading backslash.
static bool current_directory(regs *r) {
    char path[64];
    if (failed(r, dos_get_directory(low(r->dx), path, sizeof path))) return true;
    sim_pc_write(r->ds, r->si, (const uint8_t *)path, (uint16_t)(strlen(path) + 1));
    r->ax = 0x0100;  // what DOS left there
    return false;
}

static const sim_service services[] = {
    {0x21, 0x0E, select_drive},     {0x21, 0x19, current_drive},   {0x21, 0x1A, set_dta},
    {0x21, 0x2F, get_dta},          {0x21, 0x36, free_space},      {0x21, 0x39, make_directory},
    {0x21, 0x3A, remove_directory}, {0x21, 0x3B, change_directory}, {0x21, 0x41, delete_file},
    {0x21, 0x43, attributes},       {0x21, 0x47, current_directory}, {0x21, 0x4E, find_first},
    {0x21, 0x4F, find_next},        {0x21, 0x56, rename},          {0x21, 0x57, file_date},
};

const sim_service_table dos_file_services = service_table(services);
