#include "mirrel/io_link.h"

#include <cstdio>

int16_t command = 0;

// No running flag: the command routine returns the code itself.
void wrong_tag(int16_t) {
    fprintf(stderr, "Last command = %d\n", command);
    fflush(stderr);
}
