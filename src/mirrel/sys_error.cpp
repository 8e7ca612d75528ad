#include "mirrel/hostser.h"
#include "shared/filer.h"

// The network's error line was seen raised (or the link closed).
void sys_error() {
    filer_close();
    pryssor_result = 42;
    finish_execution(8);
}
