// mirrel's dispatcher fed with arbitrary link bytes; see hoxter_fuzz.cpp.
#include "fuzz_run.h"
#include "mirrel/commands.h"
#include "mirrel/hostser.h"
#include "mirrel/io_link.h"
#include "shared/filer.h"
#include "shared/host_calls.h"

static void reset_mirrel() {
    filer_close();
    command = 0;
    pryssor_result = 0;
    pryssor_result_set = false;
    tcomoutptr = 0;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    enter_sandbox("mirrel");
    add_to_tcom("alpha");
    add_to_tcom("-:z");
    items_on_wrong_tag(wrong_tag);  // where main gives it, beside link_open
    return 0;
}

// The end of main, as the server runs it.
static void serve_mirrel() {
    filer_init();
    int16_t terminate_code;
    while ((terminate_code = read_link()) == -1) {
    }
    filer_close();
    finish_execution(terminate_code);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    run_input(data, size, reset_mirrel, sys_error, serve_mirrel);
    return 0;
}
