// The servers' start-up.  See host_start.h for why the steps come in this order.
#include "shared/host_start.h"
#include "host/files/confine.h"
#include "host/files/dos_names.h"
#include "host/pc/builtins.h"
#include "host/process/host_seams.h"
#include "host/link/link.h"
#include "host/process/std_descriptors.h"
#include "host/process/trace_file.h"
#include "shared/cmdtext.h"
#include "shared/trace.h"

// Carries a program from its command line to a started trace, each step leaving its result in its
// own module since nothing is returned here.
void host_start(int argc, char **argv, const char *usage, const char *version, void (*begin)()) {
    int answered = answer_question(argc, argv, usage, version);
    // Zero is an exit status too, so only a negative answer lets the start-up go on.
    if (answered >= 0) host_exit(answered);
    std_descriptors_hold();
    begin();
    link_settings_read();
    confine_start();
    dos_names_start();
    builtins_start(version);
    trace_start(trace_file_open(), argc, argv);
}
