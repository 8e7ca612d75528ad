// mirrel's protocol items: a wrong tag is reported by the item's failure; the
// command routine then returns 18 (INT32) or 17 (record) before any reply.
#pragma once
#include <cstdint>
#include "shared/items.h"

extern int16_t command;  // the code being served, shown by "Last command"
