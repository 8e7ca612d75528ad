// mirrel's dispatcher fed with arbitrary link bytes; see hoxter_fuzz.cpp.
#include "fuzz_run.h"
#include "host/standins/fuzz_host.h"
#include "mirrel/commands.h"
#include "mirrel/hostser.h"
#include "mirrel/io_link.h"
#include "shared/filer.h"

static void reset_mirrel() {
    filer_close();
    command = 0;
    pryssor_result = 0;
    tcomoutptr = 0;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    enter_sandbox("mirrel");
    add_to_tcom("alpha");
    add_to_tcom("-:z");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    clear_sandbox();
    reset_mirrel();
    feed_link(data, size, sys_error);
    try {
        filer_init();  // the end of main, as the server runs it
        int16_t terminate_code;
        while ((terminate_code = read_link()) == -1) {
        }
        filer_close();
        finish_execution(terminate_code);
    } catch (const host_exited &) {
    }
    return 0;
}
