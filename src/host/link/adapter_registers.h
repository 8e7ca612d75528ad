// The link adapter's register map: each register's offset from the adapter's
// base port, named after the port that linkio computes from it.  linkio, the
// port bus, the simulated adapter, the PC's ports and the confinement of the
// port commands all take the map from here.  Reset and error share a port:
// writing it drives the root processor's reset line, reading it gives the
// error flag.
#pragma once
#include <cstdint>

const uint16_t link_default_base = 0x150;  // where the adapter sits when no base is given

enum : uint16_t {
    link_read_offset = 0,         // read: the next byte received
    link_write_offset = 1,        // write: the next byte to send
    link_in_status_offset = 2,    // read: bit 0 is 1 while a received byte waits
    link_out_status_offset = 3,   // read: bit 0 is 1 while a byte can be sent
    link_reset_offset = 0x10,     // write: the root processor's reset line
    link_error_offset = 0x10,     // read: bit 0 is 0 while the error line is raised
    link_analyse_offset = 0x11,   // write: the root processor's analyse line
    link_register_span = 0x12,    // the ports from the base up to the last register
};
