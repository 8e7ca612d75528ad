// hoxter's dispatcher fed with arbitrary link bytes.  Each input is one run
// of serving: from an empty stream table until the server takes a way out
// (the termination command, a protocol error, or the link closing when the
// bytes are used up), which ends in host_exit and comes back here as
// host_exited; the next input starts on a server set back as at start-up.
#include "fuzz_run.h"
#include "hoxter/boot.h"
#include "hoxter/hoxter.h"
#include "hoxter/process.h"
#include "hoxter/version.h"
#include "shared/filer.h"
#include "shared/host_calls.h"

#include <cstring>

// The state that serving changes, set back to its value at start-up.
static void reset_hoxter() {
    filer_close();  // nothing is open after a way out; this only makes sure
    running = 1;
    command = -1;
    terminate_code = 0;
    pryssor_result = 0;
    pryssor_result_set = false;
    tcomoutptr = 0;
    memset(buffer, 0, sizeof buffer);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    enter_sandbox("hoxter");
    add_to_tcom("alpha");
    add_to_tcom("-:q");
    // Serve as after an analyse boot, so that the captured memory can be read.
    version_state = 3;
    items_on_wrong_tag(wrong_tag);  // where main gives it, beside link_open
    for (int i = 0; i < core_size; i++) core_memory[i] = (char)(i * 7);
    return 0;
}

// The end of main, as the server runs it.
static void serve_hoxter() {
    filer_init();
    server_main();
    terminate_message(terminate_code);
    host_end(pryssor_result);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    run_input(data, size, reset_hoxter, sys_error, serve_hoxter);
    return 0;
}
