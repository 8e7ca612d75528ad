// The simulated real-mode PC: its memory, segment registers and software
// interrupts, which the memory, register and interrupt commands work on.
#include "host/pc/sim_pc.h"
#include "host/process/breaks.h"
#include "host/files/dos_write.h"
#include "host/pc/keyboard.h"

#include <cstdio>
#include <time.h>
#include <unistd.h>

static uint8_t memory[sim_pc_memory_size];

static uint32_t linear(uint16_t segment, uint16_t offset) {
    return (uint32_t)segment * 16 + offset;
}

static void poke_word(uint32_t address, uint16_t value) {
    memory[address] = (uint8_t)value;
    memory[address + 1] = (uint8_t)(value >> 8);
}

// What a BIOS leaves in its data area at 0040:0000 of a colour PC with 640 KiB
// and one serial port.  The keyboard flags at 0040:0017 are 0: no shift key
// held, no lock on.
static struct bios_data_area {
    bios_data_area() {
        poke_word(0x400, 0x03F8);  // COM1
        poke_word(0x410, 0x0021);  // equipment: a floppy drive, 80x25 colour
        poke_word(0x413, 640);     // base memory in KiB
        memory[0x417] = 0;         // keyboard flags
        memory[0x449] = 3;         // video mode: 80x25 colour text
        poke_word(0x44A, 80);      // columns
        poke_word(0x463, 0x03D4);  // CRT controller port
        memory[0x484] = 24;        // rows less one
    }
} bios_data_area_in_place;

uint8_t sim_pc_peek(uint16_t segment, uint16_t offset) {
    return memory[linear(segment, offset)];
}

void sim_pc_poke(uint16_t segment, uint16_t offset, uint8_t value) {
    memory[linear(segment, offset)] = value;
}

static uint8_t low(uint16_t r) { return (uint8_t)r; }
static uint8_t high(uint16_t r) { return (uint8_t)(r >> 8); }
static uint16_t make(uint8_t hi, uint8_t lo) { return (uint16_t)(hi << 8 | lo); }

// Console output keeps its place after the server's own text on the
// standard output stream, and is handed to the host as a stream write is: a
// reader that never reads cannot keep a break from ending the server.
static void put_console_bytes(const uint8_t *bytes, size_t n) {
    fflush(stdout);
    dos_write(STDOUT_FILENO, bytes, n, dos_write_may_wait(STDOUT_FILENO));
}

static void put_console(uint8_t c) { put_console_bytes(&c, 1); }

static void put_string(uint16_t segment, uint16_t offset) {
    uint8_t chunk[256];
    size_t used = 0;
    for (long n = 0; n < 0x10000; n++, offset++) {  // a missing "$" ends a segment on
        uint8_t c = sim_pc_peek(segment, offset);
        if (c == '$') break;
        chunk[used++] = c;
        if (used == sizeof chunk) {
            put_console_bytes(chunk, used);
            used = 0;
        }
    }
    if (used > 0) put_console_bytes(chunk, used);
}

static void local_now(tm *t, long *nanoseconds) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    localtime_r(&now.tv_sec, t);
    *nanoseconds = now.tv_nsec;
}

// The PC's clock ticks 1573040 times a day, about 18.2065 times a second.
static uint32_t ticks_since_midnight() {
    tm t;
    long ns;
    local_now(&t, &ns);
    uint64_t ms = ((uint64_t)t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec) * 1000 + ns / 1000000;
    uint32_t ticks = (uint32_t)(ms * 1573040 / 86400000);
    return ticks < 1573040 ? ticks : 1573039;  // a leap second stays in the day
}

static bool dos_service(regs *r) {
    tm t;
    long ns;
    switch (high(r->ax)) {
    case 0x02:
        put_console(low(r->dx));
        r->ax = make(high(r->ax), low(r->dx));
        break;
    case 0x09:
        put_string(r->ds, r->dx);
        r->ax = make(high(r->ax), '$');
        break;
    case 0x0B:  // asks the keyboard, so that it agrees with command 29
        r->ax = make(high(r->ax), key_ready() ? 0xFF : 0);
        break;
    case 0x19:
        r->ax = make(high(r->ax), 2);
        return false;
    case 0x2A:
        local_now(&t, &ns);
        r->cx = (uint16_t)(t.tm_year + 1900);
        r->dx = make((uint8_t)(t.tm_mon + 1), (uint8_t)t.tm_mday);
        r->ax = make(high(r->ax), (uint8_t)t.tm_wday);
        return false;
    case 0x2C:
        local_now(&t, &ns);
        r->cx = make((uint8_t)t.tm_hour, (uint8_t)t.tm_min);
        r->dx = make((uint8_t)(t.tm_sec < 60 ? t.tm_sec : 59), (uint8_t)(ns / 10000000));
        return false;
    case 0x30:
        r->ax = make(0, 5);
        r->bx = 0;
        r->cx = 0;
        return false;
    default:
        return true;
    }
    dos_check_break();  // the character services notice Ctrl-C
    return false;
}

bool sim_pc_interrupt(uint8_t number, regs *r) {
    if (number == 0x21) return dos_service(r);
    if (number == 0x1A && high(r->ax) == 0x00) {
        uint32_t ticks = ticks_since_midnight();
        r->cx = (uint16_t)(ticks >> 16);
        r->dx = (uint16_t)ticks;
        r->ax = make(high(r->ax), 0);
        return false;
    }
    if (number == 0x10 && high(r->ax) == 0x0E) {
        put_console(low(r->ax));
        return false;
    }
    return true;
}
