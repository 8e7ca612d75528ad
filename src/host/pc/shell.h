// The host's command interpreter, standing in for the DOS one named by
// COMSPEC.  A command line runs as `/bin/sh -c TEXT`; an empty one starts the
// user's interactive shell ($SHELL, else /bin/sh) until the user leaves it.
// Either starts in the DOS current directory (host/files/dos_dir.h).
// The command shares the server's console, and while it runs SIGINT and SIGQUIT
// (Ctrl-C and Ctrl-\) belong to it alone.
#pragma once

// Runs `text` and waits for it.  0 when the shell ran (whatever its exit
// status), -1 when it could not be started.
int shell_run(const char *text);
