// The simulated real-mode PC that the memory, register and interrupt commands
// work on.  Linux gives a program neither real-mode memory nor software
// interrupts, so the host layer keeps a PC of its own:
//
// - an address space of 1 MiB plus the 64 KiB less 16 bytes that segment FFFF
//   reaches, addressed as segment * 16 + offset.  Every segment:offset lands
//   inside it and nothing of the server's own memory can be reached.  It is
//   zero at start-up but for the BIOS data area and the text screen
//   (pc_memory.cpp);
// - fixed segment registers of a small real-mode program, its data segment
//   serving as stack segment and extra segment too;
// - DOS and BIOS services, a table of them (sim_services.h; the list is in
//   sim_pc.cpp).
#pragma once
#include <cstdint>

const uint32_t sim_pc_memory_size = 0x10FFF0;  // FFFF:FFFF is the last byte

// The server's segment registers.
const uint16_t sim_pc_cs = 0x0C6E;  // code just after the program segment prefix
const uint16_t sim_pc_ds = 0x1A3C;  // the server's data, also its stack
const uint16_t sim_pc_es = sim_pc_ds;
const uint16_t sim_pc_ss = sim_pc_ds;

// What the BIOS reports of the machine (interrupts 11h and 12h, and its data
// area): a floppy drive, an 80x25 colour screen, one serial port; 640 KiB.
const uint16_t sim_pc_equipment = 0x0221;
const uint16_t sim_pc_base_memory_kib = 640;

// The colour text screen of video mode 3: 80 x 25 cells of a character and
// its colours, at B800:0000.
const uint32_t sim_pc_screen_base = 0xB8000;
const int sim_pc_columns = 80, sim_pc_rows = 25;
const uint32_t sim_pc_screen_bytes = 2 * 80 * 25;

// A byte of memory.  The bytes of the clock in the BIOS data area (the tick
// count at 0040:006C, the midnight flag at 0040:0070) are read from the clock.
uint8_t sim_pc_peek(uint16_t segment, uint16_t offset);
void sim_pc_poke(uint16_t segment, uint16_t offset, uint8_t value);

// `n` bytes from segment:offset on, the offset wrapping within the segment.
void sim_pc_read(uint16_t segment, uint16_t offset, uint8_t *to, uint16_t n);
void sim_pc_write(uint16_t segment, uint16_t offset, const uint8_t *from, uint16_t n);

// Whether anything has been written to the text screen's memory yet.
bool sim_pc_screen_touched();

// The registers a software interrupt takes and leaves.
struct regs {
    uint16_t ax, bx, cx, dx, si, di, ds, es;
};

// Runs software interrupt `number` on `r` and returns the carry flag it
// leaves.  The simulated services are listed in docs/host-services.md; a
// function of interrupt 21h that is not simulated answers as DOS answers an
// unknown function, carry set and AX = 1; any other interrupt or function
// that is not simulated (the absolute disk read and write 25h and 26h among
// them) leaves the registers as they were and sets the carry flag: there is
// nothing behind it.
bool sim_pc_interrupt(uint8_t number, regs *r);
