// The simulated PC's clock, read from the host's local time whenever it is
// asked: the BIOS tick count and the day it belongs to are worked out, not
// counted by a timer.
#pragma once
#include <cstdint>
#include <ctime>

// The local time now, with the nanoseconds of its second.
void pc_local_now(tm *t, long *nanoseconds);

// The PC's clock ticks 1573040 times a day, about 18.2065 times a second.
const uint32_t pc_ticks_a_day = 1573040;

// Ticks since local midnight, 0 to 1573039.
uint32_t pc_ticks_since_midnight();

// Whether a midnight has passed since the clock was last read through the
// BIOS (interrupt 1Ah function 00h) or, before that, since start-up.
bool pc_midnight_passed();

// The BIOS has read the clock: the midnight flag starts again from today.
void pc_midnight_seen();
