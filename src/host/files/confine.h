// Running a network program that is not trusted.  The host settings, from
// the environment like the link settings:
//   PRYSSOR_ROOT=DIR        every name the network sends is reached beneath
//                           DIR alone; commands are refused; the port
//                           commands reach only the adapter's registers
//   PRYSSOR_ENV=NAME,NAME   while confined, the only variables command 35
//                           hands out (none when unset)
// Unset, nothing is confined.
#pragma once
#include <cstdint>

// Reads the settings.  A DIR that is not an existing directory, or a kernel
// that cannot keep a lookup beneath it, prints one line and exits with 1:
// never an unconfined run that was asked to be confined.
void confine_start();

// DIR as given, or null when the run is not confined.
const char *confined_root();

// PRYSSOR_ENV as given while confined, "" when it names nothing.
const char *confined_environment();

// Whether command 35 may answer the variable `name`.
bool environment_allowed(const char *name);

// Whether the port commands may reach `port` beside an adapter at `base`.
bool adapter_port_allowed(uint16_t base, uint16_t port);
