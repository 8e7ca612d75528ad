// The rest during a long wait on the PC's own ports, driven through the real
// wait step over a card whose status answers from a script.  The rests are
// counted, not taken.
#include "host/process/breaks.h"
#include "host/link/link.h"
#include "host/link/port_bus.h"
#include "host/link/port_rest.h"
#include "shared/linkio.h"
#include "shared/quickio.h"

#include <gtest/gtest.h>
#include <csignal>
#include <vector>

// The way out of a raised error line, given at the seam where link_open
// would give the program's.
struct link_error_exit {};
static void throw_link_error() { throw link_error_exit{}; }

namespace {

struct card {
    long in_not_ready = 0, out_not_ready = 0;  // status reads answering "not ready" first
    long status_reads = 0, error_reads = 0;
    uint8_t data = 0x5A;
};
card script;
std::vector<long> rests;
long break_at_rest = -1;  // raise a break during this rest (counted from 0)

uint8_t count_down(long &not_ready) {
    if (not_ready == 0) return 1;
    not_ready--;
    return 0;
}

// What the PC's own port read does: the card answers, then the rest logic sees
// the value.
uint8_t card_in(uint16_t port) {
    uint8_t v = 0xFF;
    if (port == link_in_status) v = count_down(script.in_not_ready), script.status_reads++;
    else if (port == link_out_status) v = count_down(script.out_not_ready), script.status_reads++;
    else if (port == link_read) v = script.data;
    else if (port == link_error) script.error_reads++;
    port_rest_after_read(port, v);
    return v;
}

void card_out(uint16_t, uint8_t) {}

void record_rest(long ns) {
    if ((long)rests.size() == break_at_rest) break_signal = SIGINT;
    rests.push_back(ns);
}

struct break_seen {};
void end_the_wait(int) { throw break_seen{}; }

class PortRest : public ::testing::Test {
protected:
    void SetUp() override {
        link_base = 0;
        test_error_flag = 0;
        init_root();
        link_on_lost(throw_link_error);
        port_rest_watch(link_in_status, link_out_status);
        port_rest_sleep = record_rest;
        bus_use(card_in, card_out);
        break_install(end_the_wait, nullptr, 0);
        break_signal = 0;
        script = card{};
        rests.clear();
        break_at_rest = -1;
    }
    void TearDown() override { break_signal = 0; }
};

const long us = 1000;

}  // namespace

TEST_F(PortRest, SpinsFirstThenRestsLongerUpToACap) {
    struct {
        long not_ready;
        std::vector<long> rests;
    } cases[] = {
        {port_rest_spin_polls, {}},
        {port_rest_spin_polls + 1, {50 * us}},
        {port_rest_spin_polls + 12,
         {50 * us, 100 * us, 200 * us, 400 * us, 800 * us, 1600 * us, 3200 * us, 6400 * us,
          10000 * us, 10000 * us, 10000 * us, 10000 * us}},
    };
    for (auto &c : cases) {
        SetUp();
        script.in_not_ready = c.not_ready;
        EXPECT_EQ(byte_from_link(), 0x5A);
        EXPECT_EQ(script.status_reads, c.not_ready + 1) << "every poll is made";
        EXPECT_EQ(rests, c.rests) << c.not_ready;
    }
}

TEST_F(PortRest, AWaitToSendRestsAtMostHalfAMillisecond) {
    script.out_not_ready = port_rest_spin_polls + 6;
    byte_to_link(7);
    EXPECT_EQ(rests, (std::vector<long>{50 * us, 100 * us, 200 * us, 400 * us, 500 * us, 500 * us}));
}

TEST_F(PortRest, TheBoundedSendStillPolls4000Times) {
    script.out_not_ready = -1;  // never ready
    EXPECT_EQ(byte_to_link_t(7), 1);
    EXPECT_EQ(script.status_reads, 4000);
    EXPECT_EQ((long)rests.size(), 4000 - port_rest_spin_polls);
}

TEST_F(PortRest, EveryPollStillChecksForABreak) {
    script.in_not_ready = -1;
    break_at_rest = 3;  // the break comes while the server rests
    EXPECT_THROW(byte_from_link(), break_seen);
    EXPECT_EQ(script.status_reads, port_rest_spin_polls + 4) << "seen right after the poll it came in";
}

TEST_F(PortRest, EveryPollStillTestsTheErrorLine) {
    test_error_flag = 1;
    script.in_not_ready = port_rest_spin_polls + 3;
    EXPECT_EQ(byte_from_link(), 0x5A);
    EXPECT_EQ(script.error_reads, port_rest_spin_polls + 3);
    EXPECT_EQ(rests.size(), 3u) << "the error register is no status: it neither counts nor ends the run";
}

TEST_F(PortRest, AReadyStatusStartsTheRunAfresh) {
    script.in_not_ready = port_rest_spin_polls + 5;
    byte_from_link();
    ASSERT_EQ(rests.size(), 5u);
    rests.clear();
    script.in_not_ready = port_rest_spin_polls;
    byte_from_link();
    EXPECT_TRUE(rests.empty()) << "the byte that came ended the run";
    script.in_not_ready = port_rest_spin_polls + 1;
    byte_from_link();
    EXPECT_EQ(rests, (std::vector<long>{50 * us})) << "and the rests start short again";
}
