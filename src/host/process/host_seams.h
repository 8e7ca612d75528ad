// The two places where the fuzz build of the servers differs from the
// servers themselves, besides the stand-ins it links for the shell, the
// keyboard and the link adapter (src/host/standins/).
#pragma once

// Ends the process with `status`; every way out of a server ends here.  The
// fuzz build throws instead, so that one run of the dispatcher can end and
// the next begin in the same process.
[[noreturn]] void host_exit(int status);

// The host name under which a file the network names is reached.  The
// servers use the name as it stands; the fuzz build keeps every name inside
// its own directory.
const char *host_name(const char *name);
