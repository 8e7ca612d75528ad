// mirrel's protocol items' own part: the global `command` and the "Last
// command" message of a wrong tag.
#include "mirrel/io_link.h"
#include "host/process/breaks.h"

#include <cstdio>

int16_t command = 0;

// No running flag: the command routine returns the code itself.
void wrong_tag(int16_t) {
    break_bound();  // serving ends: this way out's messages cannot hold it
    fprintf(stderr, "Last command = %d\n", command);
    fflush(stderr);
}
