// The forms DOS kept a name in: the 11 characters of a directory entry
// (8 and 3, padded with spaces), and the 8.3 name shown for a host name
// that is longer, so that what a listing shows is also a name that reaches
// the entry (dos_lookup).
#pragma once

// The 11-character form of a name or pattern: the part before the first
// dot and the part after the last, each cut and padded with spaces to 8 and
// 3, in capitals; a "*" fills the rest of its part with "?".
void dos_fcb_form(const char *name, char out[11]);

// The 8.3 form of a host name as DOS would show it, in capitals, into `out`:
// at most 8 characters before the first dot and 3 after the last
// (`LongFileName.text` LONGFILE.TEX, `a.b.c` A.C); a hidden name (a leading
// dot) is not cut but to 12 characters.  A host name's own "*" and "?" are
// shown as "_".
void dos_short_name(const char *name, char out[13]);
