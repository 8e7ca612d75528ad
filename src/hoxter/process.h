// hoxter's side of the filer protocol: the command dispatcher, the main loop,
// every command's protocol side, and what a wrong tag does (the items
// themselves are read and written in shared/items.h).
#pragma once
#include <cstdint>
#include "shared/items.h"
#include "shared/program.h"  // command, the code being served
#include "shared/sizes.h"

extern int16_t running;  // the main loop runs while it is set

// The transfer buffer of the block commands: a block and a terminator.
extern char buffer[block_limit + 1];

void terminate_server(int16_t t_code);
// Says "Last command"; given to items_on_wrong_tag.
void wrong_tag(int16_t t_code);

void read_link();
void server_main();
