// The filer protocol: data items, the command dispatcher, the main loop and
// every command's protocol side.
#pragma once
#include <cstdint>
#include "shared/items.h"
#include "shared/sizes.h"

extern int16_t running;  // the main loop runs while it is set
extern int16_t command;  // code of the command being served, -1 before the first

// The transfer buffer of the block commands: a block and a terminator.
extern char buffer[block_limit + 1];

void terminate_server(int16_t t_code);
int16_t read_integer(int16_t *v);
int16_t read_long_integer(int32_t *v);
int16_t read_record(int16_t *len, char *buffer);

void read_link();
void server_main();
