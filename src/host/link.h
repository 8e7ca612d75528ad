// Reaching the link adapter.  Which adapter is the host's business and comes
// from the environment, not from the command line:
//   PRYSSOR_LINK          unset or "ports": the PC's own I/O ports;
//                         otherwise a byte stream for the simulated adapter:
//                         fd:N, fd:IN,OUT, tcp:HOST:PORT, tcp-listen:[HOST:]PORT,
//                         unix:PATH, unix-listen:PATH, dev:PATH
//   PRYSSOR_LINK_CONTROL  optional control channel of the simulated adapter,
//                         in any of the stream forms.
#pragma once
#include <cstdint>

// Opens the adapter whose registers sit at `base` and routes the port bus to
// it.  `closed` runs when the network closes the link; it does not return.
// A bad setting or a link that cannot be opened prints one line naming the
// setting and exits with status 1.
void link_open(uint16_t base, void (*closed)());

// Sends whatever the simulated adapter still holds (also run at exit).
void link_flush();

// Before the server blocks on the host (a boot file or a network's file that
// is a pipe, a command, a key): the network must not wait for bytes the
// server already has.  Both answer a break at once, and neither waits on the
// network for more than a bounded time between break checks.
//   link_wait_host  waits until `fd` is ready for `events` (poll's), sending
//                   what the adapter holds as the network takes it;
//   link_send_held  sends all the adapter holds, for the calls that cannot
//                   be waited for with a poll (an open, a command).
void link_wait_host(int fd, short events);
void link_send_held();

// Whether the port commands may reach `port` (the PC's ports may refuse).
bool link_port_allowed(uint16_t port);

// --- used between the files of the host layer, and by the network-side
// tool, which reaches a server through the same forms ---
struct link_stream {
    int in_fd = -1, out_fd = -1;
};
// Opens one of the stream forms; false with `why` filled on failure.
bool link_stream_open(const char *setting, link_stream *s, char *why, int why_size);
void sim_adapter_start(link_stream link, link_stream control, uint16_t base,
                       void (*closed)());
void sim_adapter_flush();
bool pc_ports_open(uint16_t base, char *why, int why_size);
bool pc_ports_allowed(uint16_t port);
