// Reaching the link adapter.  Which adapter is the host's business and comes
// from the environment, not from the command line:
//   PRYSSOR_LINK          unset or "ports": the PC's own I/O ports;
//                         otherwise a byte stream for the simulated adapter:
//                         fd:N, fd:IN,OUT, tcp:HOST:PORT, tcp-listen:[HOST:]PORT,
//                         unix:PATH, unix-listen:PATH, dev:PATH[,SPEED],
//                         any of them followed by ,wait=SECONDS: how long
//                         the boot waits for the network to take a byte
//                         (link_boot_wait_default_us when not given)
//   PRYSSOR_LINK_CONTROL  optional control channel of the simulated adapter,
//                         in any of the stream forms.
#pragma once
#include <cstdint>

// Reads PRYSSOR_LINK and PRYSSOR_LINK_CONTROL and takes them apart, opening
// nothing, so that a bad setting is told before anything is waited for.  It
// prints one line naming the setting and exits with status 1.
void link_settings_read();

// Whether the link or its control channel waits for the network to connect
// (after link_settings_read).
bool link_listens();

// Opens the adapter whose registers sit at `base` and routes the port bus to
// it, after link_settings_read.  A listener takes the link's and the control
// channel's connections in whichever order they come.  `closed` runs when the
// network closes the link, and when a connection closes while the other is
// awaited; it does not return.  A link that cannot be opened prints one line
// naming the setting and exits with status 1.
void link_open(uint16_t base, void (*closed)());

// The handler given to link_open (or, where no link is opened, to
// link_on_lost): the way out when the network's error line is found raised.
// It does not return.
void link_on_lost(void (*handler)());
[[noreturn]] void link_lost();

// The boot sends each byte with a bounded wait (4000 polls of the adapter's
// output status).  On the simulated adapter each poll that finds no room
// waits a 4000th of this, so the boot gives up on a network that takes no
// byte for about this long; after the boot a byte is waited for as long as
// it takes.
const long link_boot_wait_default_us = 1000 * 1000;
// After the boot's failure to send, one line saying how long the network
// (or, on the PC's ports, the adapter) took no byte, and how to wait longer.
void link_say_boot_bound();

// Sends whatever the simulated adapter still holds (also run at exit).
void link_flush();

// Before the server blocks on the host (a boot file or a network's file that
// is a pipe, a command, a key): the network must not wait for bytes the
// server already has.  They answer a break at once, and none waits on the
// network for more than a bounded time between break checks.  While they
// wait, a network that closes the link, and an error line raised while it
// is watched, end the server as they would between commands.
//   link_wait_host  waits until `fd` is ready for `events` (poll's), sending
//                   what the adapter holds as the network takes it;
//   link_pause      the same for `ms` at most, for a host event that no poll
//                   can wait for (a named pipe's reader);
//   link_wait_host_within  the wait of link_wait_host for `ms` at most: false
//                   when the time ran out first (or a signal that is no break
//                   came), for a wait that has more to do between its rounds;
//   link_send_held  sends all the adapter holds, for the calls that cannot
//                   be waited for with a poll (a command).
void link_wait_host(int fd, short events);
void link_pause(int ms);
bool link_wait_host_within(int fd, short events, int ms);
void link_send_held();

// With -:e: the error line raised ends the server through `raised` also
// while it waits on the host.
void link_watch_error(void (*raised)());

// Whether the port commands may reach `port` (the PC's ports may refuse).
bool link_port_allowed(uint16_t port);

// --- used between the files of the host layer, and by the network-side
// tool, which reaches a server through the same forms ---
struct link_stream {
    int in_fd = -1, out_fd = -1;
};
// One of the stream forms, taken apart (link_parse.cpp).
enum class link_form { fd, tcp, tcp_listen, unix_connect, unix_listen, device };
struct link_setting {
    link_form form = link_form::fd;
    int in_fd = -1, out_fd = -1;  // fd:
    char host[256] = "";          // tcp forms: a name or a literal, brackets taken off
    int port = 0;                 // tcp forms: 1..65535, or 0 for a listener's free port
    char path[108] = "";          // unix forms and dev:
    unsigned speed = 0;           // dev: the line's baud rate, 0 when not given
    unsigned speed_code = 0;      // the same as a termios speed
    long wait_us = 0;             // ",wait=SECONDS" on any form: the boot's bound, 0 for the default
};
// False with `why` filled when `text` is not a well-formed stream form;
// `ports_too` lists "ports" among the forms when the text names no form.
bool link_setting_parse(const char *text, link_setting *s, char *why, int why_size,
                        bool ports_too = false);
bool link_setting_listens(const link_setting &s);
// Opens one of the stream forms, waiting for a listener's connection; false
// with `why` filled on failure.
bool link_stream_open(const char *setting, link_stream *s, char *why, int why_size);
// The network side's opening of up to two settings (the link and its control
// channel): every listener listens before any connection is taken, as the
// adapter's far end would, and `waiting`, if given, is told where they
// listen ("127.0.0.1:5000", a path; null for a setting that connects) and
// whether each is reachable beyond the loopback, before the wait.  False with `why` filled and `*failed` the index of the
// setting that failed.  A socket file made here is removed at exit, and by
// link_remove_listen_paths.
bool link_streams_open(const char *const *settings, int count, link_stream *out,
                       void (*waiting)(const char *const *where, const bool *reachable, int count), char *why,
                       int why_size,
                       int *failed);
// Removes the socket files that listeners made, each only while the name
// still is that socket; safe in a signal handler.
void link_remove_listen_paths();
void sim_adapter_start(link_stream link, link_stream control, uint16_t base,
                       void (*closed)());
void sim_adapter_boot_wait(long us);  // the boot's bound, as above
void sim_adapter_flush();
bool pc_ports_open(uint16_t base, char *why, int why_size);
bool pc_ports_allowed(uint16_t port);
