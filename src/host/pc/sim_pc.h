// The simulated real-mode PC that the memory, register and interrupt commands
// work on.  Linux gives a program neither real-mode memory nor software
// interrupts, so the host layer keeps a PC of its own:
//
// - an address space of 1 MiB plus the 64 KiB less 16 bytes that segment FFFF
//   reaches, addressed as segment * 16 + offset.  Every segment:offset lands
//   inside it and nothing of the server's own memory can be reached.  It is
//   zero at start-up but for a few BIOS data area bytes (see sim_pc.cpp);
// - fixed segment registers of a small real-mode program, its data segment
//   serving as stack segment and extra segment too;
// - a handful of DOS and BIOS services (see sim_pc_interrupt).
#pragma once
#include <cstdint>

const uint32_t sim_pc_memory_size = 0x10FFF0;  // FFFF:FFFF is the last byte

// The server's segment registers.
const uint16_t sim_pc_cs = 0x0C6E;  // code just after the program segment prefix
const uint16_t sim_pc_ds = 0x1A3C;  // the server's data, also its stack
const uint16_t sim_pc_es = sim_pc_ds;
const uint16_t sim_pc_ss = sim_pc_ds;

uint8_t sim_pc_peek(uint16_t segment, uint16_t offset);
void sim_pc_poke(uint16_t segment, uint16_t offset, uint8_t value);

// The registers a software interrupt takes and leaves.
struct regs {
    uint16_t ax, bx, cx, dx, si, di, ds, es;
};

// Runs software interrupt `number` on `r` and returns the carry flag it leaves.
// Simulated:
//   21h  02h  DL to the standard output stream (AL <- DL)
//        09h  the "$"-terminated string at DS:DX to the standard output
//             stream (AL <- "$"); at most one whole segment is printed
//        0Bh  AL <- FFh when standard input has a character waiting, else 0
//        19h  AL <- 2, drive C:
//        2Ah  CX <- year, DH <- month, DL <- day, AL <- weekday (0 Sunday)
//        2Ch  CH <- hour, CL <- minute, DH <- second, DL <- hundredths
//        30h  AL <- 5, AH <- 0 (version 5.00), BX <- 0, CX <- 0
//   1Ah  00h  CX:DX <- clock ticks since midnight, AL <- 0 (no midnight passed)
//   10h  0Eh  AL to the standard output stream, teletype fashion
// The simulated services clear the carry flag.  Every other function or
// interrupt, the absolute disk read and write 25h and 26h among them, leaves
// the registers as they were and sets the carry flag: there is no disk or
// service behind it.  The 21h character services look for a break as DOS does.
bool sim_pc_interrupt(uint8_t number, regs *r);
