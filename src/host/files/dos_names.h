// The names the network sends, read as DOS reads them.  A name is parsed
// once, into its drive, its path and whether it names a device, and resolved
// to the host name under which the file is reached; every user (the filer
// commands, the simulated interrupt 21h, the command interpreter's built-ins)
// goes through here and never hands a network name to the host itself.
//
// The settings, from the environment and read once at start:
//   PRYSSOR_NAMES=exact       names go to the host unchanged (no drives, no
//                             devices, no case-blind lookup)
//   PRYSSOR_DRIVES=C=DIR,...  drive letters and their host directories; the
//                             first listed is the current drive.  Unset: C is
//                             the current directory (PRYSSOR_ROOT's DIR when
//                             confined) and no other letter is a drive
//   PRYSSOR_DEVICES=PRN=PATH  the host file or device behind AUX, PRN, COM1 to
//                             COM4 and LPT1 to LPT3; unnamed, they answer 99
//   PRYSSOR_TEXT=dos          text-mode writes end their lines with CR LF
//
// The forms of a name:
//   X:NAME  X:\NAME          on drive X, from its current directory or its root
//   \NAME                    from the current drive's root
//   /NAME                    the host's absolute name; with PRYSSOR_DRIVES set
//                            or when confined, from the current drive's root
//   NAME                     from the current drive's current directory
// `\` and `/` both separate; "." and ".." are taken as DOS takes them (".."
// never climbs above a drive's root); a component's trailing dots and spaces
// are dropped.  Each component is looked up exactly first; only when that
// fails is its directory read, and the entry equal to it without regard to
// ASCII case answers (of several, the first in byte order), else, for a
// component longer than 8.3, the entry that holds it as DOS cuts it
// (LONGFILENAME.TXT: LONGFILE.TXT).  A component that nothing holds keeps
// the name as sent, so a new file takes the network's own name, long or not.
// The last component is a device, in any case, with any extension, in any
// existing directory, when its name before the dot (or before a colon that
// ends it, "PRN:") is NUL, CON, AUX, PRN, COM1 to COM4 or LPT1 to LPT3.
//
// Host names come out relative to the server's current directory, or
// beneath DIR when confined (host_files.h keeps every lookup there).
#pragma once
#include <cstddef>
#include <cstdio>

const int dos_drives = 26;             // A: to Z:
const int dos_host_chars = 4095;       // the longest host name the layer makes

enum dos_device : int {
    dos_no_device = 0,
    dos_nul,
    dos_con,
    dos_aux,
    dos_prn,
    dos_com1, dos_com2, dos_com3, dos_com4,
    dos_lpt1, dos_lpt2, dos_lpt3,
    dos_device_count
};

struct dos_name {
    int drive;          // 0 for A: ... 25 for Z:; -1 for a host name taken as it stands
    dos_device device;  // the device named, or dos_no_device
    bool changed;       // `host` differs from the name as sent
    bool at_root;       // (dos_resolve_pattern) the directory is its drive's root or the host's
    char host[dos_host_chars + 1];  // the host name the file is reached by (not for a device)
};

// Reads the settings; a setting that cannot be used is said in one line on
// the standard error and the server exits 1.  Runs after confine_start().
void dos_names_start();

// PRYSSOR_NAMES=exact.
bool dos_names_exact();

// PRYSSOR_TEXT=dos: text-mode writes turn LF into CR LF.
bool dos_text_crlf();

// Parses and resolves `sent` into `out`.  False, with errno set, when the
// name cannot name anything: a drive that is not mapped (ENODEV), ".." above
// a drive's root or a device in a missing directory (ENOENT), an empty
// component or one holding a wildcard, '*' or '?' (EINVAL), a host name too
// long (ENAMETOOLONG).
bool dos_resolve(const char *sent, dos_name *out);

// As dos_resolve, for a name that is only read (an open for input, a file's
// attributes, type and copy's sources): a short component also reaches the
// long entry a listing showed as it (LONGFILE.TEX finds LongFileName.text).
// Never for a name that is written, made, deleted or renamed: INDEX.HTM
// made new must not empty index.html, nor OUTPUT.DAT deleted take
// output.data.
bool dos_resolve_to_read(const char *sent, dos_name *out);

// As dos_resolve, but the last component is a search pattern: it is neither
// looked up nor taken as a device, and `*pattern` is set to it (within
// `sent`).  `out->host` is its directory, ending in '/' unless empty.
bool dos_resolve_pattern(const char *sent, dos_name *out, const char **pattern);

// The entry of the host directory `dir` ("" for the current one) that DOS
// would find for `component`: exact first, then without regard to case, then
// cut to 8.3, then, with `shown_forms` (names only read: dos_resolve_to_read),
// for an 8.3 component the entry whose long name a search shows as it
// (dos_short.h: LONGFILE.TEX finds LongFileName.text; of several, the first
// in byte order).  Copies it into `found` (NAME_MAX + 1 bytes) and returns
// true; false when nothing holds it.  The directory is read only when the
// exact lookup fails.
bool dos_lookup(const char *dir, const char *component, char *found, bool shown_forms);

// Whether `name` (a host entry) answers the DOS search pattern `pattern`,
// without regard to case: `*` ends its part (the name or the extension), `?`
// takes one character or, at the end of a part, nothing; "*.*" takes every
// name, "*." and "*" alone those without an extension; other patterns
// without a dot take the extension as part of the name.  A name that begins
// with a dot (the host's hidden files) answers only a pattern that does.
bool dos_pattern_matches(const char *pattern, const char *name);

// The device a last component names, or dos_no_device.
dos_device dos_device_named(const char *component);
// The host file PRYSSOR_DEVICES gives the device, "/dev/null" for NUL, null
// for CON (the server's standard streams) and for a device given none.
const char *dos_device_path(dos_device d);
const char *dos_device_label(dos_device d);  // "NUL", "CON", ...

// Opens a device's host file (dos_device_path) for the direction `open_mode`
// (0 input, 1 output, 2 both): a file is created if missing and written at
// its end, never emptied; a named pipe without its other end fails (ENXIO)
// rather than waiting.  The path is the user's own setting, opened as it
// stands even when names are confined.  Close-on-exec.
FILE *dos_device_open(const char *path, int open_mode);

// The drives.  The current drive is the first of PRYSSOR_DRIVES, else C:.
int dos_current_drive();
bool dos_drive_mapped(int drive);
bool dos_set_current_drive(int drive);  // false, unchanged, for a drive not mapped

// Each drive's current directory, which names without a root start from.
// `sent` is resolved as any name is (a drive letter picks the drive) and
// must be an existing directory; false with errno otherwise.
bool dos_change_dir(const char *sent);
// The current directory of `drive` in DOS's form, without the drive:
// "\" at its root, else "\SUB\DIR" with the host's own names.  False for a
// drive not mapped.
bool dos_current_dir(int drive, char *out, size_t size);
