// Names as a DOS program sends them, on both servers: separators of either
// kind, case-blind lookup, 8.3 cuts, drives, devices, the search's patterns,
// and PRYSSOR_NAMES=exact answering as names were answered before.  Every
// case runs against one small fixture directory, each file of which holds
// its own text and carries its own time stamp, so an open's bytes and a
// search's time say which entry answered.
#include "both_servers.h"
#include "stream_requests.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <atomic>
#include <memory>
#include <thread>
#include <sys/stat.h>

using namespace netside;
using namespace streams;
using namespace servers;

namespace {

using env_list = std::vector<std::pair<std::string, std::optional<std::string>>>;

const int64_t base_time = 1000000000;  // 2001-09-09, an even second

// The fixture, each entry with its text and its time (base + twice the number):
struct fixture_entry {
    const char *name, *text;
    int stamp;
};
const fixture_entry fixture[] = {
    {"notes.txt", "notes", 1},
    {"Mixed.Dat", "mixed", 2},
    {"longfile.txt", "long", 3},
    {"Twin.txt", "Twin", 4},  // two that differ only in case: 'T' comes first in byte order
    {"twin.txt", "twin", 5},
    {".hidden", "hidden", 6},
    {"sub/data.txt", "data", 7},
    {"sub/nul.txt", "a file named as a device", 8},
};
const int stamp_sub = 20, stamp_empty = 21;

void stamp(const std::string &path, int64_t seconds) {
    timespec times[2] = {{(time_t)seconds, 0}, {(time_t)seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Lays the fixture out in `dir`.
void make_fixture(const std::string &dir) {
    ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir + "/empty").c_str(), 0755), 0);
    for (const fixture_entry &f : fixture) {
        write_file(dir + "/" + f.name, f.text);
        stamp(dir + "/" + f.name, base_time + 2 * f.stamp);  // DOS keeps even seconds
    }
    stamp(dir + "/sub", base_time + 2 * stamp_sub);
    stamp(dir + "/empty", base_time + 2 * stamp_empty);
}

// What reading a name gives: its text and 1 (the data ended), or a result.
Data read_named(Link &l, const std::string &name) {
    Reply r = open_file(l, name, binary, input, old_file);
    if (r.result != 0) return {"", r.result};
    Data d = read_block(l, r.value, 200);
    EXPECT_EQ(close_stream(l, r.value), 0) << name;
    return d;
}

// The time stamp a search answers, as the fixture's number, or -result.
// hoxter sends the seconds most significant byte first, mirrel least.
int64_t searched(Link &l, const std::string &pattern, bool hoxter = true) {
    l.send_command(61, pattern);
    std::string t = l.recv_record("the time").data;
    int32_t result = l.recv_int32("result");
    if (result != 0) return -result;
    uint32_t s = 0;
    for (int i = 0; i < 4; i++) s = s << 8 | (uint8_t)t[hoxter ? i : 3 - i];
    return ((int64_t)s - base_time) / 2;
}

int32_t rename_file(Link &l, const std::string &new_name, const std::string &present) {
    return ask_result(l, 27, new_name, present);
}

struct dos_server {
    TempDir top;
    std::string disk = top.file("disk");
    std::unique_ptr<Process> p;
    dos_server(const program &prog, env_list env = {}, std::string cwd = "") {
        ::mkdir(disk.c_str(), 0755);
        make_fixture(disk);
        Options o;
        o.cwd = cwd.empty() ? disk : cwd;
        o.env = {{"TZ", std::string("UTC0")}};
        o.env.insert(o.env.end(), env.begin(), env.end());
        p = std::make_unique<Process>(prog.path, o);
    }
    Link &link() { return p->link; }
    std::string file(const std::string &name) const { return disk + "/" + name; }
};

const Data ended{"", 1};  // a device that reads as empty

}  // namespace

TEST(DosNames, OpenReachesTheFileDosWould) {
    struct { std::string name; Data got; } cases[] = {
        {"notes.txt", {"notes", 1}},
        {"NOTES.TXT", {"notes", 1}},             // case-blind
        {"sub\\data.txt", {"data", 1}},          // '\' separates
        {"SUB\\DATA.TXT", {"data", 1}},
        {"sub/DATA.txt", {"data", 1}},
        {"C:\\notes.txt", {"notes", 1}},          // drive C is the current directory
        {"c:NOTES.TXT", {"notes", 1}},
        {"\\sub\\data.txt", {"data", 1}},         // rooted on the current drive
        {"LONGFILENAME.TXT", {"long", 1}},        // cut to 8.3
        {"longfile.txtx", {"long", 1}},
        {"TWIN.TXT", {"Twin", 1}},                // neither exact: the first in byte order
        {"twin.txt", {"twin", 1}},                // the exact one wins
        {"Twin.txt", {"Twin", 1}},
        {"notes.txt.", {"notes", 1}},             // trailing dots and spaces dropped
        {"NOTES.TXT  ", {"notes", 1}},
        {"sub\\..\\notes.txt", {"notes", 1}},
        {".\\SUB\\.\\data.txt", {"data", 1}},
        {"sub\\\\data.txt", {"data", 1}},
        {"..\\notes.txt", {"", 99}},              // nothing above a drive's root
        {"C:..\\notes.txt", {"", 99}},
        {"D:notes.txt", {"", 99}},                // a drive not mapped
        {"NUL", ended},                           // devices, in any case, with any extension
        {"nul.dat", ended},
        {"sub\\nul.txt", ended},                  // in any directory, never the file
        {"SUB\\Nul", ended},
        {"NUL:", ended},                          // DOS's own form of a device's name
        {"sub\\con:x", {"", 99}},                 // a colon inside is no device's
        {"nodir\\nul", {"", 99}},                 // but the directory must be there
        {"PRN", {"", 99}},                        // no host file given
        {"com1.txt", {"", 99}},
        {"LPT3", {"", 99}},
        {"AUX", {"", 99}},
        {"missing.txt", {"", 99}},
    };
    for (const program *prog : both) {
        dos_server s(*prog);
        for (auto &c : cases) EXPECT_EQ(read_named(s.link(), c.name), c.got) << prog->name << ": " << c.name;
        EXPECT_TRUE(quiet_end(finish(*s.p))) << prog->name;
    }
}

TEST(DosNames, CreateTakesTheNameAsSentAndDevicesCreateNothing) {
    for (const program *prog : both) {
        dos_server s(*prog);
        Link &l = s.link();
        // An existing entry is reached case-blind and emptied, not doubled.
        EXPECT_EQ(open_file(l, "NOTES.TXT", binary, output, new_file), (Reply{0, 0})) << prog->name;
        EXPECT_EQ(write_block(l, 0, "new notes"), (Reply{9, 0}));
        EXPECT_EQ(close_stream(l, 0), 0);
        EXPECT_EQ(read_file(s.file("notes.txt")), "new notes") << prog->name;
        EXPECT_FALSE(file_exists(s.file("NOTES.TXT"))) << prog->name;
        // A new name keeps its case and its length; its directory is found case-blind.
        EXPECT_EQ(open_file(l, "SUB\\Fresh.Longer.Name", binary, output, new_file), (Reply{0, 0}));
        EXPECT_EQ(write_block(l, 0, "fresh"), (Reply{5, 0}));
        if (prog->hoxter) {
            EXPECT_EQ(stream_file(l, 0), (Data{"SUB\\Fresh.Longer.Name", 0})) << "the name as sent";
        }
        EXPECT_EQ(close_stream(l, 0), 0);
        EXPECT_EQ(read_file(s.file("sub/Fresh.Longer.Name")), "fresh") << prog->name;
        // NUL takes every write and leaves nothing behind.
        for (const char *nul : {"NUL", "nul.txt", "sub\\NUL.LOG", "nul:"}) {
            EXPECT_EQ(open_file(l, nul, binary, output, new_file), (Reply{0, 0})) << nul;
            EXPECT_EQ(write_block(l, 0, "gone"), (Reply{4, 0})) << nul;
            EXPECT_EQ(close_stream(l, 0, 1), 0) << nul << ": a close with deletion deletes nothing";
        }
        EXPECT_FALSE(file_exists(s.file("NUL")) || file_exists(s.file("nul.txt")) ||
                     file_exists(s.file("sub/NUL.LOG")) || file_exists(s.file("nul:")));
        // A pattern is no name: nothing is created under one.
        for (const char *pattern : {"*.txt", "sub\\a?.dat", "new*\\x.txt"}) {
            EXPECT_EQ(open_file(l, pattern, binary, output, new_file).result, 99) << pattern;
        }
        EXPECT_FALSE(file_exists(s.file("*.txt")) || file_exists(s.file("sub/a?.dat")));
        // A device without a host file creates none, in either form.
        for (const char *prn : {"PRN", "prn:", "LPT1:"}) {
            EXPECT_EQ(open_file(l, prn, binary, output, new_file).result, 99) << prn;
        }
        EXPECT_FALSE(file_exists(s.file("PRN")) || file_exists(s.file("prn:")) || file_exists(s.file("LPT1:")));
        EXPECT_EQ(read_file(s.file("sub/nul.txt")), "a file named as a device");
        // CON writes to the standard output and answers as the standard streams do.
        EXPECT_EQ(open_file(l, "con", text, output, new_file), (Reply{0, 0}));
        EXPECT_EQ(write_block(l, 0, "on the console\n"), (Reply{15, 0}));
        EXPECT_EQ(open_output(l, 0), (Reply{1, 0}));
        EXPECT_EQ(stream_seek(l, 0, 0), stream_seek(l, 1, 0)) << "seeks as the standard output does";
        if (prog->hoxter) {
            EXPECT_EQ(stream_connect(l, 0), stream_connect(l, 1));
        }
        EXPECT_EQ(close_stream(l, 0, 1), 0);
        EXPECT_EQ(close_stream(l, 1), 0);
        EXPECT_FALSE(file_exists(s.file("con")));
        Exit e = finish(*s.p);
        EXPECT_EQ(e.code, 0) << prog->name;
        EXPECT_EQ(e.out, "on the console\n") << prog->name;
    }
}

TEST(DosNames, CloseWithDeletionDeletesTheFileReached) {
    for (const program *prog : both) {
        dos_server s(*prog);
        Link &l = s.link();
        EXPECT_EQ(open_file(l, "SUB\\DATA.TXT", binary, input, old_file), (Reply{0, 0}));
        EXPECT_EQ(close_stream(l, 0, 1), 0) << prog->name;
        EXPECT_FALSE(file_exists(s.file("sub/data.txt"))) << prog->name;
        EXPECT_EQ(open_file(l, "sub\\nul.txt", binary, input, old_file), (Reply{0, 0}));
        EXPECT_EQ(close_stream(l, 0, 1), 0) << prog->name << ": a device";
        EXPECT_TRUE(file_exists(s.file("sub/nul.txt"))) << prog->name;
        EXPECT_TRUE(quiet_end(finish(*s.p))) << prog->name;
    }
}

TEST(DosNames, RenameReadsBothNamesAsDos) {
    dos_server s(hoxter);
    Link &l = s.link();
    // The second name is the file's present name, the first its new one.
    EXPECT_EQ(rename_file(l, "SUB\\Moved.Txt", "NOTES.TXT"), 0);
    EXPECT_TRUE(file_exists(s.file("sub/Moved.Txt")));
    EXPECT_FALSE(file_exists(s.file("notes.txt")));
    EXPECT_EQ(rename_file(l, "MIXED.DAT", "sub\\moved.txt"), 99) << "Mixed.Dat is there: never replaced";
    EXPECT_EQ(read_file(s.file("Mixed.Dat")), "mixed");
    EXPECT_EQ(rename_file(l, "x.txt", "NUL"), 99) << "a device has no name to change";
    EXPECT_EQ(rename_file(l, "sub\\nul.txt", "longfile.txt"), 99) << "nor takes one";
    EXPECT_EQ(rename_file(l, "D:x", "longfile.txt"), 99);
    EXPECT_EQ(rename_file(l, "?.txt", "longfile.txt"), 99) << "a pattern is no new name";
    EXPECT_FALSE(file_exists(s.file("?.txt")));
    EXPECT_EQ(rename_file(l, "short.txt", "LONGFILENAME.TXT"), 0);
    EXPECT_EQ(read_file(s.file("short.txt")), "long");
    EXPECT_TRUE(quiet_end(finish(*s.p)));
}

TEST(DosNames, TheSearchFollowsDosPatterns) {
    struct { const char *pattern; int64_t found; } cases[] = {
        {"NOTES.TXT", 1},
        {"sub\\DATA.TXT", 7},
        {"C:\\SUB", stamp_sub},
        {"*.TXT", 4},          // Twin.txt: first in byte order, case-blind
        {"*.*", 2},            // Mixed.Dat: not .hidden, a host's hidden file
        {".*", 6},             // a pattern that names the dot
        {"*", stamp_empty},    // alone: names without an extension (empty, sub)
        {"*.", stamp_empty},
        {"N*X.TXT", 1},        // a '*' ends its part: N*.TXT
        {"NOTES?.TXT", 1},     // a trailing '?' also matches nothing
        {"n?tes.t?t", 1},
        {"EMPTY\\*.*", stamp_empty},  // "." of an empty directory
        {"sub\\*.TXT", 7},
        {"sub\\*", stamp_sub},        // "." again: sub's own time
        {"SUB\\N*.*", 8},
        {"LONGFILENAME.TXT", 3},
        {"*.none", -99},
        {"NUL", -99},                 // a device is no entry
        {"sub\\nul.txt", -99},         // not even where a host file holds its name
        {"D:*.*", -99},
        {"..\\*.*", -99},
    };
    for (const program *prog : both) {
        dos_server s(*prog);
        for (auto &c : cases) EXPECT_EQ(searched(s.link(), c.pattern, prog->hoxter), c.found) << prog->name << ": " << c.pattern;
        EXPECT_TRUE(quiet_end(finish(*s.p))) << prog->name;
    }
}

TEST(DosNames, DrivesMapLettersToDirectories) {
    for (const program *prog : both) {
        // C and D below the server's own directory, which is no drive.
        dos_server s(*prog, {}, "");
        EXPECT_TRUE(quiet_end(finish(*s.p)));
        ::mkdir(s.top.file("d").c_str(), 0755);
        write_file(s.top.file("d/File.Txt"), "on d");
        write_file(s.top.file("here.txt"), "the current directory");
        Options o;
        o.cwd = s.top.path();
        o.env = {{"PRYSSOR_DRIVES", "C=" + s.disk + ",D=d"}};
        Process p(prog->path, o);
        struct { std::string name; Data got; } cases[] = {
            {"notes.txt", {"notes", 1}},        // C, the first listed, is the current drive
            {"\\SUB\\DATA.TXT", {"data", 1}},
            {"/notes.txt", {"notes", 1}},       // '/' too is rooted on the current drive
            {"D:\\FILE.TXT", {"on d", 1}},
            {"d:file.txt", {"on d", 1}},
            {"D:..\\here.txt", {"", 99}},
            {"here.txt", {"", 99}},
            {"E:x", {"", 99}},
        };
        for (auto &c : cases) EXPECT_EQ(read_named(p.link, c.name), c.got) << prog->name << ": " << c.name;
        EXPECT_GE(searched(p.link, "D:F*.*", prog->hoxter), 0) << "a search on D";
        EXPECT_EQ(searched(p.link, "D:*.DAT", prog->hoxter), -99);
        if (prog->hoxter) {  // a rename stays on its drive, as DOS's did
            EXPECT_EQ(rename_file(p.link, "D:\\moved.txt", "C:notes.txt"), 99);
            EXPECT_EQ(rename_file(p.link, "moved.txt", "D:file.txt"), 99);
            EXPECT_TRUE(file_exists(s.file("notes.txt")) && file_exists(s.top.file("d/File.Txt")));
            EXPECT_FALSE(file_exists(s.top.file("d/moved.txt")) || file_exists(s.file("moved.txt")));
            EXPECT_EQ(rename_file(p.link, "D:moved.txt", "D:\\file.txt"), 0);
            EXPECT_TRUE(file_exists(s.top.file("d/moved.txt")));
            EXPECT_EQ(rename_file(p.link, "D:File.Txt", "D:moved.txt"), 0);
        }
        EXPECT_TRUE(quiet_end(finish(p))) << prog->name;
        // The first listed is the current drive.
        o.env = {{"PRYSSOR_DRIVES", "D=d,C=" + s.disk}};
        Process q(prog->path, o);
        EXPECT_EQ(read_named(q.link, "FILE.TXT"), (Data{"on d", 1})) << prog->name;
        EXPECT_EQ(read_named(q.link, "C:NOTES.TXT"), (Data{"notes", 1})) << prog->name;
        EXPECT_TRUE(quiet_end(finish(q))) << prog->name;
    }
}

TEST(DosNames, SettingsThatCannotBeUsedEndTheStart) {
    TempDir dir;
    ::mkdir(dir.file("root").c_str(), 0755);
    ::mkdir(dir.file("outside").c_str(), 0755);
    struct { env_list env; const char *says; } cases[] = {
        {{{"PRYSSOR_DRIVES", "C=" + dir.file("none")}}, "PRYSSOR_DRIVES="},
        {{{"PRYSSOR_DRIVES", "C:" + dir.file("root")}}, "expected LETTER=DIRECTORY"},
        {{{"PRYSSOR_DRIVES", "C=root,C=outside"}}, "a drive letter given twice"},
        {{{"PRYSSOR_ROOT", dir.file("root")}, {"PRYSSOR_DRIVES", "C=root,D=outside"}}, "not beneath PRYSSOR_ROOT"},
        {{{"PRYSSOR_DEVICES", "CON=/dev/null"}}, "PRYSSOR_DEVICES="},
        {{{"PRYSSOR_DEVICES", "DISK=/dev/null"}}, "PRYSSOR_DEVICES="},
        {{{"PRYSSOR_NAMES", "unix"}}, "PRYSSOR_NAMES=unix: expected exact or dos"},
        {{{"PRYSSOR_TEXT", "crlf"}}, "PRYSSOR_TEXT=crlf: expected dos or host"},
    };
    for (const program *prog : both)
        for (auto &c : cases) {
            Options o;
            o.cwd = dir.path();
            o.env = c.env;
            Process p(prog->path, o);
            Exit e = p.wait();
            EXPECT_EQ(e.code, 1) << prog->name << ": " << c.says;
            EXPECT_NE(e.err.find(c.says), std::string::npos) << prog->name << ": " << e.err;
            EXPECT_EQ(std::count(e.err.begin(), e.err.end(), '\n'), 1) << e.err;
        }
}

TEST(DosNames, DevicesGivenHostFiles) {
    for (const program *prog : both) {
        TempDir dir;
        Options o;
        o.cwd = dir.path();
        o.env = {{"PRYSSOR_DEVICES", "PRN=" + dir.file("printed") + ",COM2=" + dir.file("line")}};
        Process p(prog->path, o);
        for (const char *prn : {"PRN", "prn.txt", "LPT1"}) {
            Reply r = open_file(p.link, prn, text, output, new_file);
            if (std::string(prn) == "LPT1") {
                EXPECT_EQ(r.result, 99) << "a device without a host file";
                continue;
            }
            EXPECT_EQ(r, (Reply{0, 0})) << prn;
            EXPECT_EQ(write_block(p.link, 0, prn), (Reply{(int32_t)strlen(prn), 0}));
            EXPECT_EQ(close_stream(p.link, 0, 1), 0) << "nothing deleted";
        }
        EXPECT_EQ(read_file(dir.file("printed")), "PRNprn.txt") << prog->name << ": written on, never emptied";
        write_file(dir.file("line"), "from the line");
        EXPECT_EQ(read_named(p.link, "COM2"), (Data{"from the line", 1})) << prog->name;
        EXPECT_TRUE(quiet_end(finish(p))) << prog->name;
        EXPECT_FALSE(file_exists(dir.file("PRN")) || file_exists(dir.file("prn.txt")));
    }
}

TEST(DosNames, ExactNamesAnswerAsBefore) {
    for (const program *prog : both) {
        dos_server s(*prog, {{"PRYSSOR_NAMES", "exact"}});
        Link &l = s.link();
        EXPECT_EQ(read_named(l, "notes.txt"), (Data{"notes", 1}));
        for (const char *name : {"NOTES.TXT", "sub\\data.txt", "C:notes.txt", "LONGFILENAME.TXT", "notes.txt."})
            EXPECT_EQ(read_named(l, name).result, 99) << prog->name << ": " << name;
        EXPECT_EQ(read_named(l, "sub/nul.txt"), (Data{"a file named as a device", 1}));
        EXPECT_EQ(open_file(l, "NUL", binary, output, new_file), (Reply{0, 0}));
        EXPECT_EQ(close_stream(l, 0), 0);
        EXPECT_TRUE(file_exists(s.file("NUL"))) << "a file like any other";
        EXPECT_EQ(searched(l, "*.TXT", prog->hoxter), -99);
        EXPECT_EQ(searched(l, "*.DAT", prog->hoxter), -99) << "case counts";
        EXPECT_EQ(searched(l, "*.Dat", prog->hoxter), 2);
        EXPECT_EQ(searched(l, "*", prog->hoxter), 6) << ".hidden: every name";
        EXPECT_TRUE(quiet_end(finish(*s.p))) << prog->name;
    }
}

// Confined, every new form is still a lookup the kernel keeps beneath DIR:
// ".." past a drive's root is refused before the host sees it, and a
// case-blind match that is a link leading out fails as the link itself does.
TEST(DosNames, ConfinedFormsStayBeneathDir) {
    for (const program *prog : both) {
        TempDir top;
        std::string root = top.file("root");
        ::mkdir(root.c_str(), 0755);
        ::mkdir((root + "/sub").c_str(), 0755);
        write_file(top.file("outside.txt"), "outside");
        write_file(root + "/inside.txt", "inside");
        ASSERT_EQ(symlink("../outside.txt", (root + "/out_link").c_str()), 0);
        ASSERT_EQ(symlink("../inside.txt", (root + "/sub/in_link").c_str()), 0);
        ASSERT_EQ(symlink("..", (root + "/sub/up").c_str()), 0);
        for (bool drives : {false, true}) {
            Options o;
            o.cwd = top.path();
            o.env = {{"PRYSSOR_ROOT", root}};
            if (drives) o.env.push_back({"PRYSSOR_DRIVES", "C=" + root + ",D=" + root + "/sub"});
            Process p(prog->path, o);
            std::string context = std::string(prog->name) + (drives ? " with drives" : "");
            struct { std::string name; Data got; } cases[] = {
                {"INSIDE.TXT", {"inside", 1}},
                {"/inside.txt", {"inside", 1}},           // rooted beneath DIR, not refused
                {"\\Inside.Txt", {"inside", 1}},
                {"C:\\SUB\\IN_LINK", {"inside", 1}},      // a link that stays inside
                {"C:..\\outside.txt", {"", 99}},
                {"\\..\\outside.txt", {"", 99}},
                {"sub\\..\\..\\outside.txt", {"", 99}},
                {"OUT_LINK", {"", 99}},                   // case-blind, and a link leading out
                {"sub\\UP\\..\\outside.txt", {"", 99}},
                {"SUB\\UP\\UP\\OUTSIDE.TXT", {"", 99}},
                {top.file("outside.txt"), {"", 99}},      // an absolute host name is beneath DIR too
            };
            for (auto &c : cases) EXPECT_EQ(read_named(p.link, c.name), c.got) << context << ": " << c.name;
            if (drives) {
                EXPECT_EQ(read_named(p.link, "D:IN_LINK"), (Data{"inside", 1})) << context;
                EXPECT_EQ(read_named(p.link, "D:..\\inside.txt"), (Data{"", 99})) << context;
            }
            for (const char *name : {"OUT_LINK", "C:..\\*.*", "\\..\\OUTSIDE.TXT", "SUB\\UP\\UP\\*.TXT"})
                EXPECT_EQ(searched(p.link, name, prog->hoxter), -99) << context << ": " << name;
            for (const char *name : {"OUT_LINK", "..\\OUTSIDE.TXT"}) {
                EXPECT_EQ(open_file(p.link, name, binary, output, new_file).result, 99) << context << ": " << name;
                EXPECT_EQ(close_stream(p.link, 0, 1), 8) << context;
            }
            if (prog->hoxter) {
                // The outside file itself, a file, reached case-blind through
                // links that climb out: refused by the lookup beneath DIR.
                EXPECT_EQ(rename_file(p.link, "MOVED", "SUB\\UP\\UP\\OUTSIDE.TXT"), 99) << context;
                EXPECT_EQ(rename_file(p.link, "C:..\\moved", "INSIDE.TXT"), 99) << context;
                EXPECT_EQ(rename_file(p.link, "taken", "\\..\\OUTSIDE.TXT"), 99) << context;
            }
            EXPECT_TRUE(quiet_end(finish(p))) << context;
            EXPECT_EQ(read_file(top.file("outside.txt")), "outside") << context;
            EXPECT_EQ(read_file(root + "/inside.txt"), "inside") << context;
            EXPECT_FALSE(file_exists(top.file("moved")) || file_exists(root + "/taken"));
        }
    }
}

// The trace shows a name as sent and, when the layer changed it, the host
// name it reached; a name reached as sent shows nothing more.
TEST(DosNames, TheTraceShowsTheHostNameReached) {
    for (const program *prog : both) {
        TempDir t;
        std::string trace = t.file("trace");
        dos_server s(*prog, {{"PRYSSOR_TRACE", trace}});
        Link &l = s.link();
        EXPECT_EQ(read_named(l, "NOTES.TXT").result, 1);
        EXPECT_EQ(read_named(l, "notes.txt").result, 1);
        EXPECT_EQ(read_named(l, "SUB\\nul.txt").result, 1);
        EXPECT_EQ(searched(l, "SUB\\*.TXT", prog->hoxter), 7);
        if (prog->hoxter) {
            EXPECT_EQ(rename_file(l, "Moved.txt", "LONGFILENAME.TXT"), 0);
        }
        EXPECT_TRUE(quiet_end(finish(*s.p)));
        std::string text = read_file(trace);
        std::string context = std::string(prog->name) + ":\n" + text;
        EXPECT_NE(text.find(" 1 open_file [9 \"NOTES.TXT\"] = notes.txt 0 0 0 512 -> 0 0\n"), std::string::npos)
            << context;
        EXPECT_NE(text.find(" 1 open_file [9 \"notes.txt\"] 0 0 0 512 -> 0 0\n"), std::string::npos) << context;
        EXPECT_NE(text.find(" 1 open_file [11 \"SUB\\\\nul.txt\"] = NUL: 0 0 0 512 -> 0 0\n"), std::string::npos)
            << context;
        EXPECT_NE(text.find(" 61 kolm_stat [9 \"SUB\\\\*.TXT\"] = sub/*.TXT -> "), std::string::npos) << context;
        if (prog->hoxter) {
            EXPECT_NE(text.find(" 27 rename_file [9 \"Moved.txt\"] [16 \"LONGFILENAME.TXT\"] = longfile.txt -> 0\n"),
                      std::string::npos)
                << context;
        }
    }
}

// Interrupt 21h function 19h reports the current drive: the first listed.
TEST(DosNames, TheCurrentDriveIsTheFirstListed) {
    for (const program *prog : both) {
        TempDir dir;
        Options o;
        o.cwd = dir.path();
        o.env = {{"PRYSSOR_DRIVES", "D=.,C=/"}};
        Process p(prog->path, o);
        std::string block;
        for (int v : {0x1900, 0, 0, 0, 0, 0, 0, 0, 0, 0}) block += std::string{(char)(v & 0xFF), (char)(v >> 8), 0, 0};
        p.link.send_command(32, 0x21, block);
        EXPECT_EQ(p.link.recv_int32("carry"), 0) << prog->name;
        Record regs = p.link.recv_record("registers");
        EXPECT_EQ(p.link.recv_int32("result"), 0) << prog->name;
        EXPECT_EQ((uint8_t)regs.data[0], 3) << prog->name << ": D:";
        EXPECT_TRUE(quiet_end(finish(p))) << prog->name;
    }
}

// A link flipped between a file inside and one outside while the network
// opens it by case-blind and rooted names, and deletes through a directory
// link flipped the same way: whichever the lookup meets, nothing outside is
// emptied or deleted.  With PRYSSOR_NAMES=exact, a rooted name is refused.
TEST(DosNames, ConfinedSwapsStayInside) {
    for (const program *prog : both) {
        TempDir top;
        std::string root = top.file("root");
        ::mkdir(root.c_str(), 0755);
        ::mkdir((root + "/sub").c_str(), 0755);
        ::mkdir(top.file("outdir").c_str(), 0755);
        write_file(top.file("outside.txt"), "outside");
        write_file(top.file("outdir/secret"), "secret");
        write_file(root + "/target", "target");
        Options o;
        o.cwd = top.path();
        o.env = {{"PRYSSOR_ROOT", root}};
        Process p(prog->path, o);
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            std::string flip = root + "/flip", next = root + "/flip.next", d = root + "/d", d_next = root + "/d.next";
            for (unsigned i = 0; !stop; i++) {
                unlink(next.c_str());
                symlink(i % 2 ? "../outside.txt" : "target", next.c_str());
                rename(next.c_str(), flip.c_str());
                unlink(d_next.c_str());
                symlink(i % 2 ? "../outdir" : "sub", d_next.c_str());
                rename(d_next.c_str(), d.c_str());
            }
        });
        for (int i = 0; i < 200; i++) {
            Reply r = open_file(p.link, i % 2 ? "FLIP" : "\\Flip", binary, output, new_file);
            if (r.result == 0) {
                EXPECT_EQ(write_block(p.link, r.value, "X"), (Reply{1, 0}));
                EXPECT_EQ(close_stream(p.link, r.value), 0);
            }
            write_file(root + "/sub/secret", "inside");
            r = open_file(p.link, "D\\SECRET", binary, input, old_file);
            if (r.result == 0) close_stream(p.link, r.value, 1);
        }
        stop = true;
        swapper.join();
        EXPECT_TRUE(quiet_end(finish(p))) << prog->name;
        EXPECT_EQ(read_file(top.file("outside.txt")), "outside") << prog->name;
        EXPECT_EQ(read_file(top.file("outdir/secret")), "secret") << prog->name;
    }
    for (const program *prog : both) {
        TempDir top;
        write_file(top.file("inside.txt"), "inside");
        Options o;
        o.cwd = top.path();
        o.env = {{"PRYSSOR_ROOT", top.path()}, {"PRYSSOR_NAMES", "exact"}};
        Process p(prog->path, o);
        EXPECT_EQ(read_named(p.link, "/inside.txt").result, 99) << prog->name << ": refused, as before";
        EXPECT_EQ(read_named(p.link, "inside.txt"), (Data{"inside", 1})) << prog->name;
        EXPECT_TRUE(quiet_end(finish(p))) << prog->name;
    }
}

// CON opened for update reads the standard input and writes the standard output.
TEST(DosNames, ConForUpdateReadsInputAndWritesOutput) {
    for (const program *prog : both) {
        TempDir dir;
        write_file(dir.file("typed"), "a line\n");
        Options o;
        o.cwd = dir.path();
        o.in = Stdin::file;
        o.in_file = dir.file("typed");
        Process p(prog->path, o);
        EXPECT_EQ(open_file(p.link, "CON.TXT", text, update, old_file), (Reply{0, 0})) << prog->name;
        EXPECT_EQ(write_block(p.link, 0, "shown\n"), (Reply{6, 0}));
        EXPECT_EQ(read_block(p.link, 0, 100), (Data{"a line\n", 1})) << prog->name;
        EXPECT_EQ(close_stream(p.link, 0, 1), 0);
        Exit e = finish(p);
        EXPECT_EQ(e.out, "shown\n") << prog->name;
        EXPECT_FALSE(file_exists(dir.file("CON.TXT")));
    }
}
