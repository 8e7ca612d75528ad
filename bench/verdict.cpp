// The verdict of each row against its goal, and the printed table.
#include "bench.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>

namespace bench {

namespace {

// A missing value prints as "-". Larger values get fewer decimals: 3.14159 shows as 3.14, 56.78 as
// 56.8 and 1234.6 as 1235, each followed by the unit.
std::string show(const figure &f, const std::string &unit) {
    if (!f.value) return "-";
    char text[64];
    double v = *f.value;
    snprintf(text, sizeof text, v >= 1000 ? "%.0f %s" : v >= 10 ? "%.1f %s" : "%.2f %s", v, unit.c_str());
    return text;
}

// If the file cannot be opened or has no "model name" line, the fallback text stays.
std::string machine() {
    std::ifstream f("/proc/cpuinfo");
    std::string line, model = "unknown processor";
    while (std::getline(f, line))
        if (line.rfind("model name", 0) == 0) {
            // Skips the colon and the space after it.
            model = line.substr(line.find(':') + 2);
            break;
        }
    return std::to_string(std::thread::hardware_concurrency()) + " processors, " + model;
}

// A ratio cut to two places, not rounded: 0.897 is not 0.90.
std::string two_places(double q) {
    char text[32];
    snprintf(text, sizeof text, "%.2f", std::floor(q * 100) / 100);
    return text;
}

// A row's ratio, or none where a figure is missing.
std::optional<double> ratio_of(const row &r) {
    // Both figures must be present even when the row carries its own ratio, whose median then
    // takes precedence over the quotient.
    if (!r.server.value || !r.limit.value) return std::nullopt;
    if (r.ratio) return r.ratio->median;
    // For a cost, less is better, so the quotient is turned over: server 8 against limit 10 gives
    // 1.25 as a cost and 0.8 otherwise.
    return r.cost ? *r.limit.value / *r.server.value : *r.server.value / *r.limit.value;
}

// Compares unrounded values, so a ratio of 0.897 misses a goal of 0.90. A missing server value
// fails every kind of goal, and even a row without a goal needs one.
bool met_own(const row &r) {
    std::optional<double> q = ratio_of(r);
    switch (r.goal) {
    case row::ratio_at_least: return q && *q >= r.goal_value;
    case row::none: return r.server.value.has_value();
    case row::below: return r.server.value && *r.server.value < r.goal_value;
    case row::at_most: return r.server.value && *r.server.value <= r.goal_value;
    case row::equal: return r.server.value && *r.server.value == r.goal_value;
    }
    return false;
}

// A row with judges ignores its own goal: it needs a server value, and each judge must meet its
// own goal. The judges' own judges are not followed.
bool met(const row &r) {
    if (r.judged_by.empty()) return met_own(r);
    bool all = r.server.value.has_value();
    for (const row *by : r.judged_by) all = all && met_own(*by);
    return all;
}

std::string goal_text(const row &r) {
    char text[64];
    if (r.goal == row::ratio_at_least) snprintf(text, sizeof text, ">= %.2f", r.goal_value);
    else if (r.goal == row::below) snprintf(text, sizeof text, "< %.*f %s", r.goal_value < 100 ? 1 : 0, r.goal_value, r.unit.c_str());
    else if (r.goal == row::at_most) snprintf(text, sizeof text, "<= %.2f %s", r.goal_value, r.unit.c_str());
    else if (r.goal == row::equal) snprintf(text, sizeof text, "%g", r.goal_value);
    else snprintf(text, sizeof text, "-");
    return text;
}

}  // namespace

// Gives true only if every row is met; an unmeasured row makes it false, even one without a goal.
bool print_table(const std::string &placement) {
    bool all_met = true;
    printf("machine: %s; %s\n\n", machine().c_str(), placement.c_str());
    printf("%-25s %14s %14s %6s %-11s %-12s %s\n", "scenario", "server", "limit", "ratio", " quartiles", "goal", "");
    for (const row &r : table) {
        // Only decides what is printed: rows with other goals show "-" unless they are costs.
        std::optional<double> q = r.goal == row::ratio_at_least || r.goal == row::none || r.cost ? ratio_of(r) : std::nullopt;
        std::string quarts;
        if (q && r.ratio) quarts.append(" ").append(two_places(r.ratio->low)).append("-").append(two_places(r.ratio->high));
        bool ok = met(r);
        all_met = all_met && ok;
        std::string verdict = !r.server.value ? "not measured: " + r.server.why
                              : r.goal == row::none ? "-"
                              : ok ? "met"
                                   : "MISSED";
        std::string note = r.note;
        // The judges' names replace the row's own note, which stays if the server value is
        // missing.
        if (!r.judged_by.empty() && r.server.value) {
            // Each judge's name must extend this row's name by a separator and more text: for
            // "read", the judges "read calls" and "read file calls" give "(by calls and file
            // calls)".
            note = "(by";
            // Each row named by what it adds to this row's own name: "calls", "file calls".
            for (const row *by : r.judged_by) note += (by == r.judged_by.front() ? " " : " and ") + by->scenario.substr(r.scenario.size() + 1);
            note += ")";
        }
        printf("%-25s %14s %14s %6s %-11s %-12s %s%s%s\n", r.scenario.c_str(), show(r.server, r.unit).c_str(),
               show(r.limit, r.unit).c_str(), q ? two_places(*q).c_str() : "-", quarts.c_str(),
               goal_text(r).c_str(), verdict.c_str(), note.empty() ? "" : "  ", note.c_str());
    }
    return all_met;
}

}  // namespace bench
