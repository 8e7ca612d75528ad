// Interrupt 21h's functions for the date, the time and the version on the
// simulated PC (the drive is the file functions', dos_files.cpp).
#include "host/pc/sim_services.h"
#include "host/pc/pc_clock.h"
#include "host/files/dos_names.h"

// 2Ah: CX <- year, DH <- month, DL <- day, AL <- weekday (0 Sunday).
static bool get_date(regs *r) {
    tm t;
    long ns;
    pc_local_now(&t, &ns);
    r->cx = (uint16_t)(t.tm_year + 1900);
    r->dx = make((uint8_t)(t.tm_mon + 1), (uint8_t)t.tm_mday);
    set_al(r, (uint8_t)t.tm_wday);
    return false;
}

// 2Ch: CH <- hour, CL <- minute, DH <- second, DL <- hundredths.
static bool get_time(regs *r) {
    tm t;
    long ns;
    pc_local_now(&t, &ns);
    r->cx = make((uint8_t)t.tm_hour, (uint8_t)t.tm_min);
    r->dx = make((uint8_t)(t.tm_sec < 60 ? t.tm_sec : 59), (uint8_t)(ns / 10000000));
    return false;
}

// 30h: version 5.00 (AL 5, AH 0), BX and CX 0.
static bool get_version(regs *r) {
    r->ax = make(0, 5);
    r->bx = 0;
    r->cx = 0;
    return false;
}

static const sim_service services[] = {
    {0x21, 0x2A, get_date},
    {0x21, 0x2C, get_time},
    {0x21, 0x30, get_version},
};

const sim_service_table dos_system_services = service_table(services);
