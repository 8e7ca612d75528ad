// Resting during a long wait on the PC's own ports.  The wait step polls the
// adapter's status without end; on a real card that would spin a core flat
// out for as long as the network is quiet.  So after a run of not-ready
// status reads, each further not-ready read is followed by a short rest that
// doubles up to a cap.  Every poll is still made and still followed by the
// break check; a ready status ends the run, so a busy link never rests.
//
// Waiting for input is what an idle server does, so its rests grow longest.
// A wait for room to send is a network that stalls; its cap is shorter, so
// that the boot's bounded send gives up after about a second, as on the
// simulated adapter.
#pragma once
#include <cstdint>

// Which ports are the two status registers (the adapter's base + 2 and + 3).
void port_rest_watch(uint16_t in_status, uint16_t out_status);

// Called with every value read from a port; rests when the wait has gone on.
void port_rest_after_read(uint16_t port, uint8_t value);

// The rest itself: a sleep of `ns` that a signal cuts short.  A test may
// replace it to count the rests without taking them.
extern void (*port_rest_sleep)(long ns);

const int port_rest_spin_polls = 2000;                 // not-ready reads before the first rest
const long port_rest_first_ns = 50 * 1000;             // the first rest, then twice the last...
const long port_rest_input_cap_ns = 10 * 1000 * 1000;  // ...up to this while waiting for input
const long port_rest_output_cap_ns = 500 * 1000;       // ...or this while waiting to send
