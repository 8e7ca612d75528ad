// The DOS directory search (find first and find next), as the file-status
// command and interrupt 21h functions 4Eh and 4Fh use it.  A search writes
// what it found into the current disk transfer area, 43 bytes laid out as
// DOS lays them (least significant byte first):
//   0  21 bytes  kept for the next search: the drive (1 = A:), the pattern
//                in its 11-character form, the attribute mask, and where
//                the search stands (a search slot and its serial number)
//  21  1 byte    attributes: 0x01 read-only, 0x10 directory, 0x20 archive
//  22  2 bytes   modification time: seconds / 2, minutes << 5, hours << 11
//  24  2 bytes   modification date: day, month << 5, (year - 1980) << 9
//  26  4 bytes   length in bytes
//  30  13 bytes  the name found, cut to 8.3 in capitals, zero-terminated
// Times are local times, rounded down to an even second; a time before 1980
// or after 2107, which DOS cannot hold, is given as the nearest it can.
//
// The pattern's directory is reached through the DOS names (dos_names.h),
// from the current directory of its drive, and its last part is matched by
// their pattern rules (dos_pattern_matches; with PRYSSOR_NAMES=exact, byte
// for byte, a final ".*" also matching names without a dot).  Entries come
// in the byte order of their host names, "." and ".." first in every
// directory but a drive's root, so a listing is repeatable; entries whose
// cut names are the same each come.  Directories are found only when the
// mask holds 0x10; a mask of exactly 0x08 (the volume label) finds nothing,
// since the host's drives have no labels.  A name without wildcards is the
// entry it reaches as any name does, and has no next.
#pragma once
#include <cstdint>

const int dos_dta_size = 43;

// Makes `area` (at least 43 bytes) the disk transfer area.
void dos_set_dta(void *area);

// 0, or the DOS error: 3 the directory cannot be reached, 18 nothing
// matches (the area is then left as it was but for the search's state).
uint16_t dos_search_first(const char *pattern, uint8_t attributes);
// The next entry of the search whose state the area holds; 18 at the end,
// or when the state is not a search's.
uint16_t dos_search_next();

// The host name of the entry the last search found (before host_name()),
// for the command interpreter, which acts on what it finds.
const char *dos_search_found();

// The first entry that `pattern` names, as above; false when none.
bool dos_find_first(const char *pattern, int attributes);

struct dos_name;
// What the last search's name reached (a pattern's directory and the
// pattern), for the trace.
const dos_name *dos_find_reached();
