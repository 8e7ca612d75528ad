// The rows of the table and their goals, and the figures of a scenario done
// in turns made into its rows.
#include "bench.h"

#include <algorithm>

namespace bench {

namespace {

// What the server may do in user space beyond the limit's own instructions
// a command: 500 a system call, and 10 a byte of a record it moves.  A round
// trip here is mostly its two calls: the limit's takes 5 us of processor
// time on a quiet machine (2.5 us, 6000 cycles at 2.4 GHz, a call), and the
// time's goal of 0.9 leaves the server 11 % more, 660 cycles a call, which
// 500 instructions fill even at 1.3 cycles each.  A record's bytes go
// through the adapter's window one by one (a status read and a data access
// each) where the limit copies the block whole: 7 to 8 instructions a byte
// more, measured, at which read and write meet their time's goal; 10 leaves
// room for another compiler or library.  The count is the same in every
// run, so no bound needs a margin for the machine's noise.
const double instructions_per_call = 500, instructions_per_byte = 10;

}  // namespace

double instruction_bound(const row &instructions, double server_calls, size_t record_bytes) {
    return *instructions.limit.value + instructions_per_call * server_calls +
           instructions_per_byte * double(record_bytes);
}

std::string instruction_note(size_t record_bytes) {
    std::string note = "(the limit's + " + std::to_string(int(instructions_per_call)) + " a call";
    if (record_bytes) note += " + " + std::to_string(int(instructions_per_byte)) + " a byte";
    return note + ")";
}

spread quartiles(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[size_t(q * double(v.size() - 1) + 0.5)]; };
    return {at(0.5), at(0.25), at(0.75)};
}

std::deque<row> table;

row &add_row(const program *g, const char *scenario, const char *unit, decltype(row::goal) goal, double value,
             bool cost) {
    table.push_back({std::string(g ? g->name : "PC ports") + " " + scenario, unit, {}, {}, goal, value, "", cost, {}, {}});
    return table.back();
}

turn_rows::turn_rows(const program &g, const char *scenario, const char *unit)
    : time(add_row(&g, scenario, unit, row::ratio_at_least, 0.9)),
      cpu(add_row(&g, (std::string(scenario) + " cpu").c_str(), "us/cmd", row::none, 0, true)),
      calls(add_row(&g, (std::string(scenario) + " calls").c_str(), "/cmd", row::ratio_at_least, 0.9, true)),
      file_calls(add_row(&g, (std::string(scenario) + " file calls").c_str(), "/cmd", row::at_most, 1)),
      instructions(add_row(&g, (std::string(scenario) + " instructions").c_str(), "/cmd", row::below, 0, true)) {
    time.judged_by = {&instructions, &calls, &file_calls};
}

void turn_rows::failed(const figure &f) {
    time.server = cpu.server = calls.server = file_calls.server = instructions.server = f;
}

// The link's calls are all but those on a file: the file's are the
// server's own work, which the limit of a read does not do.
void turn_rows::set_calls(const struct calls &server, const struct calls &limit) {
    calls.server = {server.all - server.on_files, ""};
    calls.limit = {limit.all - limit.on_files, ""};
    calls.note = "(the link's)";
    file_calls.server = {server.on_files, ""};
    file_calls.limit = {limit.on_files, ""};
}

void turn_rows::set(const side &server, const side &limit, double per_command) {
    std::vector<double> time_ratios, cpu_ratios;
    for (size_t t = 0; t < server.seconds.size(); t++) {
        time_ratios.push_back(limit.seconds[t] / server.seconds[t]);
        cpu_ratios.push_back(limit.cpu[t] / server.cpu[t]);
    }
    time.server = {per_command / quartiles(server.seconds).median, ""};
    time.limit = {per_command / quartiles(limit.seconds).median, ""};
    time.ratio = quartiles(time_ratios);
    cpu.server = {quartiles(server.cpu).median * 1e6, ""};
    cpu.limit = {quartiles(limit.cpu).median * 1e6, ""};
    cpu.ratio = quartiles(cpu_ratios);
}

}  // namespace bench
