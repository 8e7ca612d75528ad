// A port bus for in-process tests with the adapter's window in use, as the
// simulated adapter has it, but with the window's edges where a test puts
// them: received bytes arrive in pieces of a set size and the send buffer
// holds only a few bytes, so the loops that move many bytes meet the edges
// of the window again and again.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

struct windowed_bus {
    std::deque<uint8_t> incoming;  // bytes the network sends, given a piece at a time
    std::vector<uint8_t> sent;     // bytes the send buffer gave up, in order
    uint32_t piece = 1;            // bytes the window receives at once
    uint32_t room = 1;             // bytes the send buffer holds
    long slow_accesses = 0;        // accesses that went past the window

    void flush();  // what is left in the send buffer goes to `sent`
};

// Routes the port bus to a fresh windowed script at the link's base and
// returns it.
windowed_bus &use_windowed_bus(uint32_t piece, uint32_t room);
