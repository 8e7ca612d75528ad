// The benchmark's verdicts: rows and the verdict each must get, as the
// printed table says it, and whether the run as a whole met its goals.
#include "bench.h"

#include <gtest/gtest.h>
#include <map>

using namespace bench;

namespace {

// Fills the benchmark's shared table from rows written as data, prints it with stdout captured,
// and reads the verdict words back out of the text, so judging and printing are tested together.
// Each case clears the table, adds its rows in order, then compares the words it names and
// print_table's return value. The last two tests call instruction_bound, instruction_note and
// quartiles directly, without printing.
const program sample{"p", "", 512, "", ""};

figure value(double v) { return {v, ""}; }
const figure none{std::nullopt, "it failed"};

// One row of a case: its name, figures, goal and, for a time row, the
// rows (by name) that judge it.
struct row_spec {
    const char *scenario;
    figure server, limit;
    decltype(row::goal) goal;
    double goal_value;
    bool cost = false;
    // Left empty, the row is judged by its two figures; when set, the median in it decides.
    std::optional<spread> ratio = std::nullopt;
    // Names are given without the "p " prefix and must belong to earlier rows of the same case,
    // since they are looked up while the rows are being added.
    std::vector<const char *> judged_by = {};
};

// The verdict word of each row as the table prints it.
std::map<std::string, std::string> verdicts(const std::string &printed) {
    std::map<std::string, std::string> out;
    size_t at = 0;
    while (at < printed.size()) {
        size_t end = printed.find('\n', at);
        std::string line = printed.substr(at, end - at);
        // A last line without a newline makes find return npos: substr then takes the rest, and at
        // moves to the end to stop the loop.
        at = end == std::string::npos ? printed.size() : end + 1;
        // Row names start with the sample program's name, "p", so this drops headings and notes.
        if (line.rfind("p ", 0) != 0) continue;
        // The name ends at the first double space, which keeps names with single spaces, such as
        // "p t file calls", whole.
        std::string name = line.substr(0, line.find("  "));
        // The first match wins, so a line holding both MISSED and " met" counts as MISSED. A line
        // with none of the three words gives "-", the mark of a row without a goal.
        std::string word = line.find("MISSED") != std::string::npos          ? "MISSED"
                           : line.find("not measured") != std::string::npos ? "not measured"
                           : line.find(" met") != std::string::npos         ? "met"
                                                                            : "-";
        out[name] = word;
    }
    return out;
}

struct verdict_case {
    const char *what;
    std::vector<row_spec> rows;
    // May leave rows out; those still count towards the verdict on the whole run.
    std::map<std::string, std::string> want;  // row name -> verdict
};

// For costs the ratio is turned over: 1.9 / 2.0 = 0.95 meets 0.9, while 2.0 / 2.5 = 0.8 misses it.
// The two missing figures differ: without the server's the row is "not measured", without the
// limit's it is MISSED. In the first time case "t" has a ratio of 1 and still misses, because "t
// file calls" has 2 against a bound of 1.
const verdict_case cases[] = {
    {"a ratio at the goal, and below it",
     {{"a", value(0.9), value(1.0), row::ratio_at_least, 0.9}, {"b", value(0.89), value(1.0), row::ratio_at_least, 0.9}},
     {{"p a", "met"}, {"p b", "MISSED"}}},
    {"a cost's ratio is the limit's over the server's",
     {{"a", value(2.0), value(1.9), row::ratio_at_least, 0.9, true},
      {"b", value(2.5), value(2.0), row::ratio_at_least, 0.9, true}},
     {{"p a", "met"}, {"p b", "MISSED"}}},
    {"the turns' median decides, not the figures' own ratio",
     {{"a", value(1.0), value(1.0), row::ratio_at_least, 0.9, false, spread{0.8, 0.7, 0.9}},
      {"b", value(0.5), value(1.0), row::ratio_at_least, 0.9, false, spread{0.95, 0.9, 1.0}}},
     {{"p a", "MISSED"}, {"p b", "met"}}},
    {"below is strict",
     {{"a", value(3.99), none, row::below, 4}, {"b", value(4), none, row::below, 4}},
     {{"p a", "met"}, {"p b", "MISSED"}}},
    {"at most takes the bound itself",
     {{"a", value(1.0), value(0), row::at_most, 1}, {"b", value(1.01), value(0), row::at_most, 1}},
     {{"p a", "met"}, {"p b", "MISSED"}}},
    {"equal",
     {{"a", value(0), none, row::equal, 0}, {"b", value(0.01), none, row::equal, 0}},
     {{"p a", "met"}, {"p b", "MISSED"}}},
    {"no goal: shown only", {{"a", value(7), value(3), row::none, 0}}, {{"p a", "-"}}},
    {"a figure missing",
     {{"a", none, value(1), row::ratio_at_least, 0.9}, {"b", value(1), none, row::ratio_at_least, 0.9}},
     {{"p a", "not measured"}, {"p b", "MISSED"}}},
    {"a time row is met only when every row judging it is",
     {{"t calls", value(2), value(2), row::ratio_at_least, 0.9, true},
      {"t file calls", value(2), value(0), row::at_most, 1},
      {"t instructions", value(100), value(10), row::below, 200, true},
      {"t", value(1), value(1), row::ratio_at_least, 0.9, false, std::nullopt,
       {"t instructions", "t calls", "t file calls"}}},
     {{"p t", "MISSED"}, {"p t file calls", "MISSED"}}},
    {"a time row whose judges are all met is met whatever its own ratio",
     {{"t calls", value(2), value(2), row::ratio_at_least, 0.9, true},
      {"t instructions", value(100), value(10), row::below, 200, true},
      {"t", value(0.5), value(1), row::ratio_at_least, 0.9, false, std::nullopt, {"t instructions", "t calls"}}},
     {{"p t", "met"}}},
    {"a time row not measured is not met, though its judges are",
     {{"t calls", value(2), value(2), row::ratio_at_least, 0.9, true},
      {"t", none, value(1), row::ratio_at_least, 0.9, false, std::nullopt, {"t calls"}}},
     {{"p t", "not measured"}}},
};

}  // namespace

TEST(BenchVerdict, EachRowAgainstItsGoal) {
    for (const verdict_case &c : cases) {
        table.clear();
        // Holds addresses of rows already added, so add_row must leave earlier rows where they
        // are.
        std::map<std::string, row *> by_name;
        for (const row_spec &s : c.rows) {
            row &r = add_row(&sample, s.scenario, "/cmd", s.goal, s.goal_value, s.cost);
            r.server = s.server;
            r.limit = s.limit;
            r.ratio = s.ratio;
            // at throws for a judge that has not been added yet, so a misspelt or misplaced name
            // cannot pass unnoticed.
            for (const char *judge : s.judged_by) r.judged_by.push_back(by_name.at(std::string("p ") + judge));
            by_name[r.scenario] = &r;
        }
        testing::internal::CaptureStdout();
        bool all_met = print_table("test");
        std::map<std::string, std::string> got = verdicts(testing::internal::GetCapturedStdout());
        bool want_all = true;
        // A row that was not printed reads as an empty string here, which equals no wanted verdict
        // and so fails.
        for (const auto &[name, verdict] : c.want) EXPECT_EQ(got[name], verdict) << c.what << ": " << name;
        // Worked out from the printed words of the whole table, not just the wanted ones: "not
        // measured" counts against the run, "-" does not.
        for (const auto &[name, verdict] : got) want_all = want_all && (verdict == "met" || verdict == "-");
        EXPECT_EQ(all_met, want_all) << c.what;
    }
}

TEST(BenchVerdict, TheInstructionsBound) {
    // A copy of the table's row, so the limit set below does not reach the table.
    row instructions = add_row(&sample, "read instructions", "/cmd", row::below, 0, true);
    instructions.limit = value(200);
    // The limit's own, 500 a system call and 10 a byte of the record.
    EXPECT_EQ(instruction_bound(instructions, 3, 512), 200 + 1500 + 5120);
    // 200 + 2 * 500 = 1200: with a record of 0 bytes the byte part drops out, and the note below
    // leaves it out too.
    EXPECT_EQ(instruction_bound(instructions, 2, 0), 1200);
    EXPECT_EQ(instruction_note(512), "(the limit's + 500 a call + 10 a byte)");
    EXPECT_EQ(instruction_note(0), "(the limit's + 500 a call)");
}

TEST(BenchVerdict, QuartilesOfTheTurns) {
    // Given out of order on purpose: sorted they are 1 to 5, with the quartiles at 2 and 4.
    spread s = quartiles({5, 1, 4, 2, 3});
    EXPECT_EQ(s.median, 3);
    EXPECT_EQ(s.low, 2);
    EXPECT_EQ(s.high, 4);
}
