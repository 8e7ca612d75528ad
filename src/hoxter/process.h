// hoxter's side of the filer protocol: the command dispatcher, the main loop,
// every command's protocol side, and what a wrong tag does (the items
// themselves are read and written in shared/items.h).
#pragma once
#include <cstdint>
#include "shared/items.h"
#include "shared/sizes.h"

extern int16_t running;  // the main loop runs while it is set
extern int16_t command;  // code of the command being served, -1 before the first

// The transfer buffer of the block commands: a block and a terminator.
extern char buffer[block_limit + 1];

void terminate_server(int16_t t_code);
// Ends serving with t_code after "Last command"; given to items_on_wrong_tag.
void wrong_tag(int16_t t_code);

void read_link();
void server_main();
