// hoxter's side of the filer protocol: what a wrong tag does, the protocol
// sides of hoxter's own commands, the dispatcher and the main loop (the
// items are read and written in shared/items.h, the protocol sides both
// servers share are in shared/requests.h, and one command is served by
// shared/serving.h).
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
