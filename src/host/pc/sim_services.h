// The simulated PC's software interrupt services, as tables: an entry names
// an interrupt, the function (the value of AH) it serves and the routine that
// carries it out.  Each module of services keeps a table of its own, and
// sim_pc_interrupt looks through all of them; a new service is one routine
// and one entry.
#pragma once
#include "host/pc/sim_pc.h"
#include <cstddef>
#include <cstdint>

// Carries out one function on the registers and gives the carry flag it leaves.
using sim_routine = bool (*)(regs *r);

// An entry's function for an interrupt that has a single service, whatever
// AH holds (11h, 12h).
const int any_function = -1;

struct sim_service {
    uint8_t interrupt;
    int16_t function;  // AH, or any_function
    sim_routine run;
};

struct sim_service_table {
    const sim_service *entries;
    size_t count;
};

template <size_t n> constexpr sim_service_table service_table(const sim_service (&entries)[n]) {
    return {entries, n};
}

// The tables, one a module.
extern const sim_service_table dos_console_services;  // 21h: the console's input and output
extern const sim_service_table dos_system_services;   // 21h: date, time, version
extern const sim_service_table dos_file_services;     // 21h: files, directories, drives
extern const sim_service_table bios_video_services;   // 10h: the text screen
extern const sim_service_table bios_services;         // 11h, 12h, 16h, 1Ah

inline uint8_t low(uint16_t r) { return (uint8_t)r; }
inline uint8_t high(uint16_t r) { return (uint8_t)(r >> 8); }
inline uint16_t make(uint8_t hi, uint8_t lo) { return (uint16_t)(hi << 8 | lo); }
inline void set_al(regs *r, uint8_t al) { r->ax = make(high(r->ax), al); }
