// Reading a protocol trace in a test: its lines with the time offsets taken
// off, each offset checked on the way, and the first line of a run checked
// for what it must name.
#pragma once
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

// The lines of `text` without their "+S.UUUUUU " prefix.  Every line must
// have one, a run's offsets never go back, and the text ends with a whole
// line.  A line of another run (its first line) starts the count again.
inline std::vector<std::string> trace_events(const std::string &text) {
    std::vector<std::string> events;
    static const std::regex offset(R"(\+([0-9]+)\.([0-9]{6}) (.*))");
    double last = 0;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string line = text.substr(start, nl - start);
        std::smatch m;
        if (!std::regex_match(line, m, offset)) {
            ADD_FAILURE() << "a trace line without its time offset: " << line;
            events.push_back(line);
            continue;
        }
        double at = std::stod(m[1].str() + "." + m[2].str());
        std::string event = m[3].str();
        if (event.rfind("run of ", 0) == 0) last = 0;
        EXPECT_GE(at, last) << "the time offsets never go back: " << line;
        last = at;
        events.push_back(event);
    }
    EXPECT_EQ(start, text.size()) << "the trace ends with a whole line";
    return events;
}

// The first line of a run: the program, its pid, the time, the link setting
// (and control channel) and the whole command line.
inline void expect_run_line(const std::string &event, const std::string &program, int pid,
                            const std::string &link, const std::string &command_line) {
    static const std::regex date(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d{4})");
    std::string head = "run of " + program + ", pid " + std::to_string(pid) + ", at ";
    std::string tail = ", link " + link + ", command line: " + command_line;
    ASSERT_GE(event.size(), head.size() + tail.size()) << event;
    EXPECT_EQ(event.substr(0, head.size()), head) << event;
    EXPECT_EQ(event.substr(event.size() - tail.size()), tail) << event;
    std::string when = event.substr(head.size(), event.size() - head.size() - tail.size());
    EXPECT_TRUE(std::regex_match(when, date)) << "the local time of the start: " << when;
}
