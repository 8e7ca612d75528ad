// Reading a protocol trace in a test: its lines with the time offsets taken
// off, each offset checked on the way, and the first line of a run checked
// for what it must name.
#pragma once
#include <gtest/gtest.h>
#include <cctype>
#include <string>
#include <vector>

// Whether `text` has the shape of `pattern`: '9' stands for a digit, '+'
// for a sign, any other character for itself.  (By hand: the library's
// regular expressions draw false warnings from g++ 12 in the sanitizer build.)
inline bool has_shape(const std::string &text, const std::string &pattern) {
    if (text.size() != pattern.size()) return false;
    for (size_t i = 0; i < text.size(); i++) {
        char t = text[i], p = pattern[i];
        bool fits = p == '9' ? isdigit((unsigned char)t) != 0 : p == '+' ? t == '+' || t == '-' : t == p;
        if (!fits) return false;
    }
    return true;
}

// A line's "+S.UUUUUU " prefix: S any number of digits, six after the point.
inline bool split_offset(const std::string &line, std::string *at, std::string *event) {
    if (line.empty() || line[0] != '+') return false;
    size_t point = line.find('.');
    if (point == std::string::npos || point == 1 || line.size() < point + 8 || line[point + 7] != ' ') return false;
    for (size_t i = 1; i < point + 7; i++)
        if (i != point && !isdigit((unsigned char)line[i])) return false;
    *at = line.substr(1, point + 6);
    *event = line.substr(point + 8);
    return true;
}

// The lines of `text` without their "+S.UUUUUU " prefix.  Every line must
// have one, a run's offsets never go back, and the text ends with a whole
// line.  A line of another run (its first line) starts the count again.
inline std::vector<std::string> trace_events(const std::string &text) {
    std::vector<std::string> events;
    double last = 0;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string line = text.substr(start, nl - start);
        std::string at_text, event;
        if (!split_offset(line, &at_text, &event)) {
            ADD_FAILURE() << "a trace line without its time offset: " << line;
            events.push_back(line);
            continue;
        }
        double at = std::stod(at_text);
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
    std::string head = "run of " + program + ", pid " + std::to_string(pid) + ", at ";
    std::string tail = ", link " + link + ", command line: " + command_line;
    ASSERT_GE(event.size(), head.size() + tail.size()) << event;
    EXPECT_EQ(event.substr(0, head.size()), head) << event;
    EXPECT_EQ(event.substr(event.size() - tail.size()), tail) << event;
    std::string when = event.substr(head.size(), event.size() - head.size() - tail.size());
    EXPECT_TRUE(has_shape(when, "9999-99-99 99:99:99.999 +9999")) << "the local time of the start: " << when;
}
