// mirrel's commands: each reads its request, does the work and writes its
// reply; it returns -1 to go on, or the termination code of a wrong tag.
#pragma once
#include <cstdint>

int16_t read_link();
