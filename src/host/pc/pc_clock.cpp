// The simulated PC's clock.  See pc_clock.h.
#include "host/pc/pc_clock.h"

void pc_local_now(tm *t, long *nanoseconds) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    localtime_r(&now.tv_sec, t);
    *nanoseconds = now.tv_nsec;
}

uint32_t pc_ticks_since_midnight() {
    tm t;
    long ns;
    pc_local_now(&t, &ns);
    uint64_t ms = ((uint64_t)t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec) * 1000 + ns / 1000000;
    uint32_t ticks = (uint32_t)(ms * pc_ticks_a_day / 86400000);
    return ticks < pc_ticks_a_day ? ticks : pc_ticks_a_day - 1;  // a leap second stays in the day
}

// The local day, as a number that grows by one at each local midnight.
static long local_day() {
    tm t;
    long ns;
    pc_local_now(&t, &ns);
    return (long)(t.tm_year + 1900) * 400 + t.tm_yday;  // distinct and growing; no calendar needed
}

// The day of the last BIOS read of the clock, or of start-up.
static long day_seen = local_day();

bool pc_midnight_passed() { return local_day() != day_seen; }

void pc_midnight_seen() { day_seen = local_day(); }
