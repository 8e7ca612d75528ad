#include "mirrel/io_link.h"

#include <cstdio>

int16_t command = 0;

static int16_t wrong_tag() {
    fprintf(stderr, "Last command = %d\n", command);
    fflush(stderr);
    return 0;
}

int16_t read_integer(int16_t *v) { return int32_item(v) ? 1 : wrong_tag(); }

int16_t read_long_integer(int32_t *v) { return long_int32_item(v) ? 1 : wrong_tag(); }

int16_t read_record(int16_t *len, char *buffer) { return record_item(len, buffer) ? 1 : wrong_tag(); }
