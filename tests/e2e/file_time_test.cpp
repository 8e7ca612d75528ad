// The file-status command (61): a file's modification time as seconds since
// 1970, most significant byte first, found with a DOS-style directory search
// and kept to what DOS can hold (local time, even seconds, 1980 onwards).
#include "netside.h"

#include <gtest/gtest.h>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace netside;

namespace {

// Seconds of a calendar date and time in Greenwich time.
int64_t utc_seconds(int year, int mon, int day, int hour, int min, int sec) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    return (int64_t)timegm(&t);
}

void stamp(const std::string &path, int64_t seconds) {
    timespec times[2] = {{(time_t)seconds, 0}, {(time_t)seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::string big_endian(int64_t v) {
    uint32_t u = (uint32_t)v;
    return std::string{(char)(u >> 24), (char)(u >> 16), (char)(u >> 8), (char)u};
}

struct stat_reply {
    Record record;
    int32_t result;
};

stat_reply kolm_stat(Process &p, const std::string &name) {
    p.link.send_command(61, name);
    stat_reply r;
    r.record = p.link.recv_record("the time stamp");
    r.result = p.link.recv_int32();
    return r;
}

struct server {
    TempDir dir;
    std::unique_ptr<Process> p;
    explicit server(const char *tz) {
        Options o;
        o.cwd = dir.path();
        o.env = {{"TZ", std::string(tz)}};
        p = std::make_unique<Process>(HOXTER_PATH, o);
    }
    std::string file(const std::string &name) const { return dir.file(name); }
    void end() {
        p->link.send_command(24);
        EXPECT_EQ(p->link.recv_int32(), 0);
        EXPECT_EQ(p->wait().code, 0);
    }
};

// Zones given as rules, so they need no time-zone files: Greenwich time, and
// five hours west with daylight saving time (four hours west in summer).
struct zone {
    const char *tz;
    int winter_offset, summer_offset;  // seconds to add to local time for Greenwich time
};
const zone zones[] = {{"UTC0", 0, 0}, {"EST5EDT,M4.1.0,M10.5.0", 5 * 3600, 4 * 3600}};

}  // namespace

TEST(FileTime, LocalTimeStampsAtEvenSeconds) {
    for (const zone &z : zones) {
        server s(z.tz);
        // 14:30:20 on 2 March 1993 local time: DOS time 0x73CA, date 0x1A62
        int64_t at_1430_20 = utc_seconds(1993, 3, 2, 14, 30, 20) + z.winter_offset;
        // 09:08:07 on 15 July 2021 local time, in summer time where there is one
        int64_t at_0908_06 = utc_seconds(2021, 7, 15, 9, 8, 6) + z.summer_offset;
        struct { const char *name; int64_t written, reported; } cases[] = {
            {"even.dat", at_1430_20, at_1430_20},
            {"odd.dat", at_1430_20 + 1, at_1430_20},  // DOS has no odd seconds
            {"summer.dat", at_0908_06 + 1, at_0908_06},
            {"early.dat", utc_seconds(1975, 6, 1, 12, 0, 0),  // before DOS dates begin
             utc_seconds(1980, 1, 1, 0, 0, 0) + z.winter_offset},
        };
        for (auto &c : cases) {
            write_file(s.file(c.name), "data");
            stamp(s.file(c.name), c.written);
        }
        for (auto &c : cases) {
            stat_reply r = kolm_stat(*s.p, c.name);
            EXPECT_EQ(r.result, 0) << c.name << " in " << z.tz;
            EXPECT_EQ(hex(r.record.data), hex(big_endian(c.reported))) << c.name << " in " << z.tz;
        }
        s.end();
    }
}

TEST(FileTime, NamesDirectoriesAndWildcards) {
    server s("UTC0");
    int64_t base = utc_seconds(2001, 2, 3, 4, 5, 6);
    ASSERT_EQ(::mkdir(s.file("sub").c_str(), 0755), 0);
    struct { const char *name; int64_t at; } files[] = {
        {"b.dat", base + 20}, {"a.dat", base + 10}, {"c.txt", base + 30}, {"noext", base + 40},
        {"sub/inner.txt", base + 50}, {"sub/zz.txt", base + 52},
    };
    for (auto &f : files) {
        write_file(s.file(f.name), "x");
        stamp(s.file(f.name), f.at);
    }
    stamp(s.file("sub"), base + 60);
    struct { std::string name; int64_t at; } cases[] = {
        {"a.dat", base + 10},
        {std::string("a.dat\0", 6), base + 10},  // with its terminating zero: the same
        {std::string("a.dat\0b.dat", 11), base + 10},
        {"sub", base + 60},  // a directory matches
        {"sub/", base + 60},
        {"sub/inner.txt", base + 50},
        {s.file("c.txt"), base + 30},  // a full path
        {"*.dat", base + 10},          // the first match in name order
        {"b*", base + 20},
        {"?.txt", base + 30},
        {"*.*", base + 10},            // every name
        {"noe*.*", base + 40},         // ".*" also matches a name without a dot
        {"s*", base + 60},             // directories take part in wildcard searches
        {"sub/*.txt", base + 50},
        {"sub/z?.*", base + 52},
    };
    for (auto &c : cases) {
        stat_reply r = kolm_stat(*s.p, c.name);
        EXPECT_EQ(r.result, 0) << c.name;
        EXPECT_EQ(hex(r.record.data), hex(big_endian(c.at))) << c.name;
    }
    s.end();
}

TEST(FileTime, NothingMatches) {
    server s("UTC0");
    write_file(s.file("there.dat"), "x");
    std::string cases[] = {
        "missing.dat", "*.none", "nodir/*", "nodir/there.dat", "there.dat/", "",
        std::string(600, 'y'),  // cut to 512 on receipt; no such name either
    };
    for (auto &name : cases) {
        stat_reply r = kolm_stat(*s.p, name);
        EXPECT_EQ(r.record.length, 4) << "a 4-byte record all the same: " << name.substr(0, 20);
        EXPECT_EQ(r.result, 99) << name.substr(0, 20);
    }
    s.p->link.send_command(61, empty_record);
    EXPECT_EQ(hex(s.p->link.recv(20)),
              "0C 00 00 00 04 00 00 00 00 00 00 00 04 00 00 00 63 00 00 00")
        << "an empty name; a failed search answers the time 0";
    s.end();
}

// Stamps from early 2106 on do not fit the 32 bits of the reply: each
// answers the last even second that does, never a time in 1970, so a later
// stamp never answers an earlier time.  The same on both servers, each in
// its own form of the reply.
TEST(FileTime, StampsBeyond32BitsAnswerTheLastSecondThatFits) {
    const int64_t latest = 0xFFFFFFFE;  // 2106-02-07 06:28:14 Greenwich time
    struct { const char *name; int64_t written, reported; } cases[] = {
        {"a", utc_seconds(2106, 1, 1, 0, 0, 0), utc_seconds(2106, 1, 1, 0, 0, 0)},
        {"b", latest, latest},
        {"c", latest + 1, latest},  // its even second is the latest
        {"d", latest + 2, latest},  // the first second past 32 bits
        {"e", utc_seconds(2107, 6, 15, 12, 0, 0), latest},
        {"f", utc_seconds(2150, 1, 1, 0, 0, 0), latest},  // past what DOS holds too
    };
    struct { const char *path; bool hoxter; } servers[] = {{HOXTER_PATH, true}, {MIRREL_PATH, false}};
    for (auto &srv : servers) {
        TempDir dir;
        for (auto &c : cases) {
            write_file(dir.file(c.name), "x");
            stamp(dir.file(c.name), c.written);
        }
        Options o;
        o.cwd = dir.path();
        o.env = {{"TZ", std::string("UTC0")}};
        Process p(srv.path, o);
        for (auto &c : cases) {
            stat_reply r = kolm_stat(p, c.name);
            uint32_t u = (uint32_t)c.reported;
            std::string want = srv.hoxter ? big_endian(c.reported)
                                          : std::string{(char)u, (char)(u >> 8), (char)(u >> 16),
                                                        (char)(u >> 24), 2, 0};
            EXPECT_EQ(r.result, 0) << c.name << ", " << srv.path;
            EXPECT_EQ(hex(r.record.data), hex(want)) << "stamp " << c.written << ", " << srv.path;
        }
        p.link.send_command(24);
        EXPECT_EQ(p.link.recv_int32(), 0);
        EXPECT_EQ(p.wait().code, 0) << srv.path;
    }
}
