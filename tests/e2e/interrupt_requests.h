// Command 32 on the simulated PC: an interrupt called with a register block,
// and the carry flag and registers it answers.
#pragma once
#include "netside.h"

#include <gtest/gtest.h>
#include <array>
#include <cstdint>
#include <string>

namespace interrupts {

enum { AX, BX, CX, DX, DI, SI, CS, DS, ES, SS };
using registers = std::array<uint16_t, 10>;

// Each register as low byte, high byte, 0, 0.
inline std::string register_block(const registers &r) {
    std::string b;
    for (uint16_t v : r) b += std::string{(char)(v & 0xFF), (char)(v >> 8), 0, 0};
    return b;
}

inline registers fields_of(const std::string &b) {
    registers r{};
    for (int i = 0; i < 10 && 4 * i + 1 < (int)b.size(); i++)
        r[i] = (uint16_t)((uint8_t)b[4 * i] + 256 * (uint8_t)b[4 * i + 1]);
    return r;
}

struct answer {
    int32_t flag;
    netside::Record block;
    int32_t result;
    registers after() const { return fields_of(block.data); }
};

inline answer call_with_block(netside::Process &p, int64_t intrpt_no, const std::string &block) {
    p.link.send_command(32, intrpt_no, block);
    answer a;
    a.flag = p.link.recv_int32("flag");
    a.block = p.link.recv_record("the registers after the interrupt");
    a.result = p.link.recv_int32("result");
    return a;
}

// A call with a well-formed block, which must be answered in full.
inline answer call_interrupt(netside::Process &p, int64_t intrpt_no, const registers &r) {
    answer a = call_with_block(p, intrpt_no, register_block(r));
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.block.data.size(), 40u);
    for (int i = 0; i < 10 && 4 * i + 3 < (int)a.block.data.size(); i++) {
        EXPECT_EQ(a.block.data[4 * i + 2], 0) << "field " << i;
        EXPECT_EQ(a.block.data[4 * i + 3], 0) << "field " << i;
    }
    return a;
}

inline uint8_t low(uint16_t r) { return (uint8_t)r; }
inline uint8_t high(uint16_t r) { return (uint8_t)(r >> 8); }

}  // namespace interrupts
