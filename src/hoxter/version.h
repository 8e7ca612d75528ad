// Host-dependent start and end of the server, and the host sides of the host
// services.
#pragma once
#include <cstdint>

void host_begin();
[[noreturn]] void host_end(int16_t status);
[[noreturn]] void sys_break();
void sys_error();

// ---- Keyboard, clock, rename, commands, environment, file time ----

// ---- The PC's memory, registers, interrupts and ports ----
