// The DOS directory search, as the file-status command uses it: the result
// of a search is written into the current disk transfer area, 43 bytes laid
// out as DOS lays them (least significant byte first):
//   0  21 bytes  kept for a later search (zero here)
//  21  1 byte    attributes: 0x01 read-only, 0x10 directory, 0x20 archive
//  22  2 bytes   modification time: seconds / 2, minutes << 5, hours << 11
//  24  2 bytes   modification date: day, month << 5, (year - 1980) << 9
//  26  4 bytes   length in bytes
//  30  13 bytes  the name found, zero-terminated, cut to 12 characters
// Times are local times, rounded down to an even second; a time before 1980
// or after 2107, which DOS cannot hold, is given as the nearest it can.
#pragma once

const int dos_dta_size = 43;

// Makes `area` (at least 43 bytes) the disk transfer area.
void dos_set_dta(void *area);

// Finds the first entry that `pattern` names and fills the transfer area;
// false when nothing matches (the area is then left as it was).  The pattern
// may carry a directory; its last component may hold * and ?, and a final
// ".*" also matches names without a dot, so "*.*" matches every name.  The
// entries "." and ".." are never candidates, and candidates are tried in the
// byte order of their names, so the answer is repeatable.  Directories match
// only when `attributes` holds 0x10; every other entry always matches.
bool dos_find_first(const char *pattern, int attributes);

struct dos_name;
// What the last search's name reached (a pattern's directory and the
// pattern), for the trace.
const dos_name *dos_find_reached();
