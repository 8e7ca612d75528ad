// The rows of the table and their goals, and the figures of a scenario done
// in turns made into its rows.
#include "bench.h"

#include <algorithm>

namespace bench {

namespace {

// The bound of the processor-time ratio of read, write and ping.  A busy
// machine moves it much less than the time, but it does move it: the server
// touches more memory a command than the limit, and pays more for what other
// programs leave in the caches (seen on 15 processors under a load of 15 to
// 45: 0.79 to 1.09 where a quiet machine gives 0.95 to 1.0).  The calls are
// counted exactly; together they say whether the server does the limit's
// work, which is what the time's goal of 0.9 asks.
const double cpu_goal = 0.7;

}  // namespace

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
      cpu(add_row(&g, (std::string(scenario) + " cpu").c_str(), "us/cmd", row::ratio_at_least, cpu_goal, true)),
      calls(add_row(&g, (std::string(scenario) + " calls").c_str(), "/cmd", row::ratio_at_least, 0.9, true)),
      instructions(add_row(&g, (std::string(scenario) + " instructions").c_str(), "/cmd", row::none, 0, true)) {
    time.judged_by = {&instructions, &calls};
}

void turn_rows::failed(const figure &f) { time.server = cpu.server = calls.server = instructions.server = f; }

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
