// mirrel's sys_error: the way out when the network's error line is raised or
// the link closes.
#include "mirrel/hostser.h"
#include "host/process/breaks.h"
#include "shared/filer.h"

// The network's error line was seen raised (or the link closed).
void sys_error() {
    break_leaving();
    filer_close();
    pryssor_result = 42;
    finish_execution(8);
}
