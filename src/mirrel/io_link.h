// mirrel's side of the protocol items, which are read and written in
// shared/items.h: the code being served (`command`, declared in
// shared/program.h), and its wrong_tag, which only says "Last command"; the
// command routine then returns 18 (INT32) or 17 (record) before any reply.
#pragma once
#include <cstdint>
#include "shared/items.h"
#include "shared/program.h"  // command, the code being served

// Only says "Last command"; given to items_on_wrong_tag.
void wrong_tag(int16_t t_code);
