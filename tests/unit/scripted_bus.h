// A port bus for in-process tests: it records every access in order and
// answers reads from a script.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

struct bus_access {
    char kind;  // 'i' read, 'o' write
    uint16_t port;
    uint8_t value;
    bool operator==(const bus_access &) const = default;
};

struct scripted_bus {
    std::vector<bus_access> log;
    std::deque<uint8_t> incoming;  // bytes the network sends, read at link_read
    std::vector<uint8_t> sent;     // bytes written to link_write
    long in_not_ready = 0;         // status reads answering "not ready" first (-1: forever)
    long out_not_ready = 0;
    uint8_t error_register = 0xFF; // bit 0 clear: the error line is raised

    long count(char kind, uint16_t port) const;
};

// Routes the port bus to a fresh script and returns it.
scripted_bus &use_scripted_bus();
