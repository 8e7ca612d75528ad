// The command interpreter's own commands, which a Linux shell lacks or does
// otherwise: dir (/w, /b), type, copy (+ to join, /b), del and erase, ren
// and rename, md and mkdir, rd and rmdir, cd and chdir, a drive letter
// alone, cls, ver and vol.  They run in the server, on the DOS names
// (host/files/dos_dir.h) and so beneath PRYSSOR_ROOT when it is set, and
// write DOS's words on the console (the standard output).
//
// The setting, read once at start:
//   PRYSSOR_SHELL=sh   every command line goes to the host's shell, as does
//                      every line when PRYSSOR_NAMES=exact; "dos" or unset:
//                      the built-ins answer the lines they know
#pragma once

// Reads the setting; `version` is the line "ver" shows.  A value it does
// not know is said in one line and the run ends with 1.
void builtins_start(const char *version);

// Runs `line` if it is a built-in and gives true; false when the line is
// for the host's shell: its first word is none of the above, it holds a
// redirection or a pipe, or the setting sends every line there.
bool builtin_run(const char *line);
