// mirrel's dispatcher: read_link serves one command and returns -1 to go on,
// or the termination code that ends serving.
#pragma once
#include <cstdint>

int16_t read_link();
