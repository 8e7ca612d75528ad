// Bytes, words and slices over the link through the adapter's ports, and the
// wait step: the hot path of every command and of the boot.
#include "shared/quickio.h"
#include "host/process/breaks.h"
#include "host/files/dos_read.h"
#include "host/link/link.h"
#include "host/link/port_bus.h"
#include "shared/linkio.h"
#include "shared/crc32.h"
#include "shared/trace.h"

#include <cerrno>

int16_t test_error_flag = 0;

// Every loop of bytes here is a run of the bus (host/port_bus.h): the window
// stays in registers, and each byte still makes its status read and its data
// access, in the same order.  The port numbers are read once per unit, and
// each read names the register it expects, whose ready case is then the
// straight path.

// Waits until bit 0 of `status` is set.  Only a poll that finds the adapter
// not ready looks at the error line and lets a break through.
template <uint16_t reg>
static inline void wait_ready(bus_run &r, uint16_t status) {
    while (!(port_in_expecting<reg>(r, status) & 1)) [[unlikely]] {
        r.give();
        if (test_error_flag != 0 && !(port_in(link_error) & 1)) link_lost();
        dos_check_break();
        r.take();
    }
}

struct link_ports {
    uint16_t in_status = link_in_status, read = link_read;
    uint16_t out_status = link_out_status, write = link_write;
};

static inline uint8_t next_byte(bus_run &r, const link_ports &p) {
    wait_ready<window_in_status>(r, p.in_status);
    return port_in_expecting<window_data_in>(r, p.read);
}

static inline void put_byte(bus_run &r, const link_ports &p, uint8_t b) {
    wait_ready<window_out_status>(r, p.out_status);
    port_out(r, p.write, b);
}

static inline int16_t next_word(bus_run &r, const link_ports &p) {
    uint8_t b[4];
    for (int i = 0; i < 4; i++) b[i] = next_byte(r, p);
    return (int16_t)(b[0] | (b[1] << 8));  // the upper half is dropped
}

static inline int32_t next_whole_word(bus_run &r, const link_ports &p) {
    uint32_t w = 0;
    for (int i = 0; i < 4; i++) w |= (uint32_t)next_byte(r, p) << (8 * i);
    return (int32_t)w;
}

static inline void put_word(bus_run &r, const link_ports &p, int16_t w) {
    uint8_t sign = w < 0 ? 0xFF : 0x00;
    uint8_t b[4] = {(uint8_t)w, (uint8_t)((uint16_t)w >> 8), sign, sign};
    for (int i = 0; i < 4; i++) put_byte(r, p, b[i]);
}

void error_test() {
    if (test_error_flag != 0 && !(port_in(link_error) & 1)) link_lost();
}

int16_t byte_from_link() {
    bus_run r;
    return next_byte(r, link_ports());
}

void byte_to_link(int16_t b) {
    bus_run r;
    put_byte(r, link_ports(), (uint8_t)b);
}

// The bounded send.  Its first poll is inline, so that the boot's loop over
// its bytes is one straight loop while the adapter is ready (the plain
// port_in lays that loop out best, measured); the other 3999 go through the
// bus itself.
static int16_t bounded_put_byte_waiting(uint8_t b) {
    for (int poll = 1; poll < 4000; poll++) {
        dos_check_break();
        if (port_in(link_out_status) & 1) {
            port_out(link_write, b);
            return 0;
        }
    }
    dos_check_break();
    return 1;
}

static inline int16_t bounded_put_byte(bus_run &r, const link_ports &p, uint8_t b) {
    if (port_in(r, p.out_status) & 1) [[likely]] {
        port_out(r, p.write, b);
        return 0;
    }
    r.give();
    int16_t failed = bounded_put_byte_waiting(b);
    r.take();
    return failed;
}

int16_t byte_to_link_t(int16_t b) {
    bus_run r;
    return bounded_put_byte(r, link_ports(), (uint8_t)b);
}

int16_t word_from_link() {
    bus_run r;
    return next_word(r, link_ports());
}

int32_t whole_word_from_link() {
    bus_run r;
    return next_whole_word(r, link_ports());
}

void word_to_link(int16_t w) {
    bus_run r;
    put_word(r, link_ports(), w);
}

int16_t trunc_slice_from_link(int16_t limit, char *buffer) {
    bus_run r;
    const link_ports p;
    uint16_t length = (uint16_t)next_word(r, p);
    if (length == 0) return 0;
    long on_wire = length == 1 ? 2 : length;
    long keep = on_wire <= limit ? on_wire : (limit > 0 ? limit : 0);
    bool windowed = window_serves(r, p.in_status, p.read, false);
    for (long i = 0; i < keep; i++) {
        if (windowed) i += window_receive_ready(r, (uint8_t *)buffer + i, keep - i);
        if (i < keep) buffer[i] = (char)next_byte(r, p);
    }
    for (long i = keep; i < on_wire; i++) next_byte(r, p);
    return (int16_t)length;
}

void slice_to_link(int16_t length, const char *data) {
    bus_run r;
    const link_ports p;
    put_word(r, p, length);
    if (length == 0) return;
    long on_wire = length == 1 ? 2 : (uint16_t)length;
    bool windowed = window_serves(r, p.out_status, p.write, true);
    for (long i = 0; i < on_wire; i++) {
        if (windowed) i += window_send_ready(r, (const uint8_t *)data + i, on_wire - i);
        if (i < on_wire) put_byte(r, p, (uint8_t)data[i]);
    }
}

// The boot file goes out exactly as it stands, read in chunks into one static
// buffer so that its size is not limited by memory (the host reads ahead of
// them, host/dos_read.h).  Every byte is sent with the bounded send: a network
// that takes nothing cannot hang the boot.
static char boot_chunk[2048];

// What the boot sent, for the trace: its length and CRC-32.
static uint32_t boot_sent, boot_crc;

static int16_t send_boot_file(const char *boot_file_name) {
    int fd = dos_open_read(boot_file_name);
    if (fd < 0) return 1;
    for (;;) {
        ssize_t got = dos_read(fd, boot_chunk, sizeof boot_chunk);
        if (got < 0 && errno == EINTR) {
            dos_check_break();
            continue;
        }
        if (got < 0) {
            dos_close(fd);
            return 2;
        }
        if (got == 0) return dos_close(fd) == 0 ? 0 : 4;
        bus_run r;
        const link_ports p;
        bool windowed = window_serves(r, p.out_status, p.write, true);
        for (ssize_t i = 0; i < got; i++) {
            if (windowed) i += window_send_ready(r, (const uint8_t *)boot_chunk + i, got - i);
            if (i < got && bounded_put_byte(r, p, (uint8_t)boot_chunk[i]) != 0) [[unlikely]] {
                if (trace_on) boot_crc = crc32_update(boot_crc, boot_chunk, (size_t)i);
                boot_sent += (uint32_t)i;
                dos_close(fd);
                return 3;
            }
        }
        if (trace_on) boot_crc = crc32_update(boot_crc, boot_chunk, (size_t)got);
        boot_sent += (uint32_t)got;
    }
}

int16_t load_code(const char *boot_file_name) {
    boot_sent = boot_crc = 0;
    int16_t result = send_boot_file(boot_file_name);
    if (trace_on) trace_boot(boot_file_name, boot_sent, boot_crc, result);
    return result;
}
