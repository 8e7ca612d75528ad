// Interrupt 21h's file and directory functions on the simulated PC
// (command 32, with names put into its memory by command 31): tables of
// requests against a fixture directory, unconfined and confined, the
// directory listing found by 4Eh and 4Fh, the current directory seen by
// later names, and the free space against the file system's own figures.
#include "both_servers.h"
#include "stream_requests.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <array>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sched.h>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/statvfs.h>
#include <vector>

using namespace netside;
using namespace streams;
using namespace servers;

namespace {

enum { AX, BX, CX, DX, DI, SI, CS, DS, ES, SS };
using registers = std::array<uint16_t, 10>;

struct after {
    int32_t carry;
    registers r;
};

after interrupt(Process &p, const registers &in) {
    std::string block;
    for (uint16_t v : in) block += std::string{(char)(v & 0xFF), (char)(v >> 8), 0, 0};
    p.link.send_command(32, 0x21, block);
    after a;
    a.carry = p.link.recv_int32("carry");
    std::string out = p.link.recv_record("registers").data;
    EXPECT_EQ(p.link.recv_int32("result"), 0);
    EXPECT_EQ(out.size(), 40u);
    for (int i = 0; i < 10 && out.size() == 40; i++)
        a.r[i] = (uint16_t)((uint8_t)out[4 * i] + 256 * (uint8_t)out[4 * i + 1]);
    return a;
}

// The simulated memory, by far address (segment in the high half).
void poke(Process &p, uint32_t at, const std::string &bytes) {
    EXPECT_EQ(ask(p.link, 31, (int64_t)at, bytes), (Reply{(int32_t)bytes.size(), 0}));
}
std::string peek(Process &p, uint32_t at, int n) {
    Data d = ask_data(p.link, 30, (int64_t)at, n);
    EXPECT_EQ(d.result, 0);
    return d.data;
}

// Names go to 2000:0000 (DS:DX) and 2000:0100 (ES:DI); the DTA is at 3000:0000.
const uint16_t names = 0x2000, dta = 0x3000;

after call(Process &p, uint16_t ax, const std::string &name = "", uint16_t cx = 0, const std::string &second = "") {
    if (!name.empty()) poke(p, (uint32_t)names << 16, name + std::string(1, '\0'));
    if (!second.empty()) poke(p, (uint32_t)names << 16 | 0x100, second + std::string(1, '\0'));
    return interrupt(p, {ax, 0, cx, 0, 0x100, 0, 0, names, names, 0});
}

std::string octal(mode_t m) { return std::to_string((m >> 6) & 7) + std::to_string((m >> 3) & 7) + std::to_string(m & 7); }
mode_t mode_of(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// 14:30:20 on 2 March 1993 (TZ=UTC0): DOS time 73CAh, date 1A62h.
const time_t stamp_1993 = 731082620;

void stamp(const std::string &path, time_t t) {
    timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The fixture, in DIR (the confining directory when confined), beside a file
// outside it that nothing may reach:
//   notes.txt (5 bytes, 1993 stamp), LongFileName.text, ro.txt (read-only),
//   gone.txt, sub/data.txt, .hidden
struct fixture {
    TempDir top;
    std::string dir;
    std::unique_ptr<Process> p;

    fixture(const program &prog, bool confined, Options o = {}) {
        dir = confined ? top.file("root") : top.path();
        if (confined) ::mkdir(dir.c_str(), 0755);
        write_file(top.file("outside.txt"), "outside");
        write_file(file("notes.txt"), "hello");
        stamp(file("notes.txt"), stamp_1993);
        write_file(file("LongFileName.text"), "long name");
        write_file(file("ro.txt"), "read-only");
        ::chmod(file("ro.txt").c_str(), 0444);
        write_file(file("gone.txt"), "x");
        ::mkdir(file("sub").c_str(), 0755);
        write_file(file("sub/data.txt"), "data");
        write_file(file(".hidden"), "h");
        o.cwd = top.path();  // the server's own directory is never DIR itself
        o.env.push_back({"TZ", std::string("UTC0")});
        if (confined) o.env.push_back({"PRYSSOR_ROOT", dir});
        else o.env.push_back({"PRYSSOR_DRIVES", "C=" + dir});
        p = std::make_unique<Process>(prog.path, o);
    }
    std::string file(const std::string &name) const { return dir + "/" + name; }
};

struct request {
    uint16_t ax;
    const char *name, *second;
    uint16_t cx;
    int32_t carry;
    uint16_t ax_after;  // when the carry is set: DOS's error code
};

// Each row in order on one server: later rows see what earlier ones did.
const request directory_rows[] = {
    {0x3900, "newdir", "", 0, 0, 0},
    {0x3900, "NEWDIR", "", 0, 1, 5},          // exists, in any case
    {0x3900, "nodir\\x", "", 0, 1, 3},
    {0x3900, "new*", "", 0, 1, 3},             // a pattern is no name
    {0x3A00, "newdir", "", 0, 0, 0},
    {0x3A00, "sub", "", 0, 1, 5},             // not empty
    {0x3A00, "missing", "", 0, 1, 3},
    {0x4100, "GONE.TXT", "", 0, 0, 0},
    {0x4100, "gone.txt", "", 0, 1, 2},
    {0x4100, "nodir\\x.txt", "", 0, 1, 3},
    {0x4100, "ro.txt", "", 0, 1, 5},          // read-only: stays
    {0x4100, "sub", "", 0, 1, 5},             // a directory is no file
    {0x4100, "C:\\..\\outside.txt", "", 0, 1, 3},
    {0x4300, "notes.txt", "", 0, 0, 0x4300},
    {0x4300, "missing", "", 0, 1, 2},
    {0x4301, "notes.txt", "", 0x01, 0, 0x4301},
    {0x4301, "notes.txt", "", 0x10, 1, 5},    // no file becomes a directory
    {0x4302, "notes.txt", "", 0, 1, 1},       // no such subfunction
    {0x5600, "notes.txt", "memo.txt", 0, 1, 5},  // read-only since the row above
    {0x4301, "notes.txt", "", 0x20, 0, 0x4301},
    {0x5600, "notes.txt", "memo.txt", 0, 0, 0x5600},
    {0x5600, "memo.txt", "sub\\data.txt", 0, 1, 5},  // the new name exists
    {0x5600, "missing", "x", 0, 1, 2},
    {0x5600, "memo.txt", "D:memo.txt", 0, 1, 15},
    {0x5600, "sub", "sub2", 0, 0, 0x5600},    // a directory, and back
    {0x5600, "sub2", "sub", 0, 0, 0x5600},
    {0x3B00, "nowhere", "", 0, 1, 3},
    {0x3B00, "\\..", "", 0, 1, 3},
    {0x3B00, "SUB", "", 0, 0, 0x3B00},
    {0x4100, "data.txt", "", 0, 0, 0x4100},   // in the current directory
    {0x3B00, "..", "", 0, 0, 0x3B00},
};

void run_rows(const program &prog, bool confined) {
    fixture f(prog, confined);
    for (request q : directory_rows) {
        // Confined, no directory is made (access denied), so none is there
        // to remove.
        if (confined && q.ax == 0x3900) q = {q.ax, q.name, q.second, q.cx, 1, 5};
        if (confined && q.ax == 0x3A00 && std::string(q.name) == "newdir") q = {q.ax, q.name, q.second, q.cx, 1, 3};
        // Nor is a directory renamed (access denied), so none is there to
        // rename back.
        if (confined && q.ax == 0x5600 && std::string(q.name) == "sub") q = {q.ax, q.name, q.second, q.cx, 1, 5};
        if (confined && q.ax == 0x5600 && std::string(q.name) == "sub2") q = {q.ax, q.name, q.second, q.cx, 1, 2};
        after a = call(*f.p, q.ax, q.name, q.cx, q.second);
        std::string what = std::string(prog.name) + (confined ? " confined " : " ") + q.name;
        EXPECT_EQ(a.carry, q.carry) << what << " AX " << std::hex << q.ax;
        if (q.carry == 1) {
            EXPECT_EQ(a.r[AX], q.ax_after) << what << " AX " << std::hex << q.ax;
        }
    }
    EXPECT_TRUE(file_exists(f.file("sub")));
    EXPECT_FALSE(file_exists(f.file("newdir")));
    EXPECT_FALSE(file_exists(f.file("gone.txt")));
    EXPECT_EQ(read_file(f.file("ro.txt")), "read-only");
    EXPECT_EQ(read_file(f.file("memo.txt")), "hello");
    EXPECT_EQ(octal(mode_of(f.file("memo.txt"))), octal(mode_of(f.file("LongFileName.text"))))
        << "read-only cleared: the owner's write bit back";
    EXPECT_FALSE(file_exists(f.file("sub/data.txt")));
    EXPECT_EQ(read_file(f.top.file("outside.txt")), "outside");
    EXPECT_TRUE(quiet_end(end_serving(*f.p)));
}

// The attributes found for each entry (43h with AL 0: CX).
void expect_attributes(Process &p) {
    struct { const char *name; uint16_t cx; } rows[] = {
        {"notes.txt", 0x20}, {"NOTES.TXT", 0x20}, {"ro.txt", 0x21}, {"sub", 0x10}, {"sub\\DATA.TXT", 0x20},
        {"LONGFILENAME.TEXT", 0x20},
    };
    for (auto &row : rows) {
        after a = call(p, 0x4300, row.name);
        EXPECT_EQ(a.carry, 0) << row.name;
        EXPECT_EQ(a.r[CX], row.cx) << row.name;
    }
}

}  // namespace

TEST(DosFiles, DirectoryFunctionsUnconfined) { run_rows(hoxter, false); }
TEST(DosFiles, DirectoryFunctionsConfined) { run_rows(hoxter, true); }

TEST(DosFiles, AttributesAsTheHostCanSayThem) {
    for (bool confined : {false, true}) {
        fixture f(hoxter, confined);
        expect_attributes(*f.p);
        EXPECT_EQ(call(*f.p, 0x4301, "ro.txt", 0).carry, 0);
        EXPECT_EQ(mode_of(f.file("ro.txt")) & S_IWUSR, (mode_t)S_IWUSR);
        EXPECT_TRUE(quiet_end(end_serving(*f.p)));
    }
}

namespace {

struct entry {
    std::string name;  // as the DTA gives it
    uint8_t attributes;
    uint16_t time, date;
    uint32_t size;
    bool operator==(const entry &) const = default;
};

std::ostream &operator<<(std::ostream &os, const entry &e) {
    return os << e.name << " attr " << (int)e.attributes << " " << e.time << "/" << e.date << " " << e.size;
}

uint16_t le16(const std::string &s, size_t at) { return (uint16_t)((uint8_t)s[at] | (uint8_t)s[at + 1] << 8); }

entry entry_of(const std::string &area) {
    entry e;
    e.name = std::string(area.c_str() + 30);
    e.attributes = (uint8_t)area[21];
    e.time = le16(area, 22);
    e.date = le16(area, 24);
    e.size = le16(area, 26) | (uint32_t)le16(area, 28) << 16;
    return e;
}

// What the test itself finds in the directory: every name but the hidden
// ones, cut to 8.3 in capitals, in the byte order of the host's names.
std::vector<entry> expected_listing(const std::string &dir, bool directories, bool dots) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n[0] != '.' || (dots && (n == "." || n == ".."))) names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        auto rank = [](const std::string &n) { return n == "." ? 0 : n == ".." ? 1 : 2; };
        return rank(a) != rank(b) ? rank(a) < rank(b) : a < b;
    });
    std::vector<entry> out;
    for (const std::string &n : names) {
        struct stat st;
        ::stat((dir + "/" + n).c_str(), &st);
        if (S_ISDIR(st.st_mode) && !directories) continue;
        std::string cut = n;
        if (n != "." && n != "..") {
            size_t dot = n.find('.');
            cut = n.substr(0, std::min(dot, (size_t)8));
            if (dot != std::string::npos) cut += "." + n.substr(dot + 1, 3);
            for (char &c : cut) c = (char)toupper((unsigned char)c);
        }
        struct tm t;
        gmtime_r(&st.st_mtime, &t);
        uint16_t time = (uint16_t)(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
        uint16_t date = (uint16_t)((t.tm_year - 80) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
        uint8_t attributes = S_ISDIR(st.st_mode) ? 0x10 : (st.st_mode & S_IWUSR) ? 0x20 : 0x21;
        out.push_back({cut, attributes, time, date, S_ISDIR(st.st_mode) ? 0u : (uint32_t)st.st_size});
    }
    return out;
}

// 1Ah at 3000:0000, then 4Eh and 4Fh until the carry.
std::vector<entry> listing(Process &p, const std::string &pattern, uint16_t mask, uint16_t *last_error) {
    EXPECT_EQ(interrupt(p, {0x1A00, 0, 0, 0, 0, 0, 0, dta, 0, 0}).carry, 0);
    std::vector<entry> found;
    after a = call(p, 0x4E00, pattern, mask);
    while (a.carry == 0 && found.size() < 100) {
        found.push_back(entry_of(peek(p, (uint32_t)dta << 16, 43)));
        a = interrupt(p, {0x4F00, 0, 0, 0, 0, 0, 0, names, 0, 0});
    }
    *last_error = a.r[AX];
    return found;
}

}  // namespace

TEST(DosFiles, FindFirstAndNextListTheDirectory) {
    for (bool confined : {false, true}) {
        fixture f(hoxter, confined);
        write_file(f.file("LongFileName.textile"), "the same cut name");  // both show
        uint16_t error = 0;
        EXPECT_EQ(listing(*f.p, "*.*", 0x10, &error), expected_listing(f.dir, true, false));
        EXPECT_EQ(error, 18) << "no more files";
        EXPECT_EQ(listing(*f.p, "*.*", 0, &error), expected_listing(f.dir, false, false)) << "no directories";
        EXPECT_EQ(listing(*f.p, "SUB\\*.*", 0x10, &error), expected_listing(f.dir + "/sub", true, true));
        std::vector<entry> one = listing(*f.p, "notes.txt", 0, &error);
        ASSERT_EQ(one.size(), 1u);
        EXPECT_EQ(one[0], (entry{"NOTES.TXT", 0x20, 0x73CA, 0x1A62, 5}));
        EXPECT_EQ(listing(*f.p, "*.none", 0x10, &error).size(), 0u);
        EXPECT_EQ(error, 18);
        EXPECT_EQ(listing(*f.p, "nodir\\*.*", 0x10, &error).size(), 0u);
        EXPECT_EQ(error, 3) << "path not found";
        EXPECT_EQ(listing(*f.p, ".h*", 0, &error).size(), 1u) << "a hidden file for a pattern that names the dot";
        // The current directory, changed by 3Bh, is where a search looks.
        EXPECT_EQ(call(*f.p, 0x3B00, "sub").carry, 0);
        EXPECT_EQ(listing(*f.p, "*.*", 0x10, &error), expected_listing(f.dir + "/sub", true, true));
        // 2Fh gives the area back.
        after a = interrupt(*f.p, {0x2F00, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        EXPECT_EQ(a.r[ES], dta);
        EXPECT_EQ(a.r[BX], 0);
        EXPECT_TRUE(quiet_end(end_serving(*f.p)));
    }
}

TEST(DosFiles, ASearchOvertakenBySeventeenOthersHasNoNext) {
    fixture f(hoxter, false);
    EXPECT_EQ(interrupt(*f.p, {0x1A00, 0, 0, 0, 0, 0, 0, dta, 0, 0}).carry, 0);
    EXPECT_EQ(call(*f.p, 0x4E00, "*.*", 0x10).carry, 0);
    std::string kept = peek(*f.p, (uint32_t)dta << 16, 43);
    for (int i = 0; i < 17; i++) EXPECT_EQ(call(*f.p, 0x4E00, "*.*", 0x10).carry, 0);
    poke(*f.p, (uint32_t)dta << 16, kept);
    after a = interrupt(*f.p, {0x4F00, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(a.carry, 1);
    EXPECT_EQ(a.r[AX], 18);
    EXPECT_TRUE(quiet_end(end_serving(*f.p)));
}

// The current directory set by 3Bh is the one every later name starts from,
// the filer commands' included; 47h tells it, 19h and 0Eh the drive.
TEST(DosFiles, CurrentDirectoryAndDrive) {
    fixture f(hoxter, false);
    Process &p = *f.p;
    EXPECT_EQ(call(p, 0x3B00, "SUB").carry, 0);
    after a = interrupt(p, {0x4700, 0, 0, 0, 0, 0x0200, 0, names, 0, 0});  // DS:SI = 2000:0200
    EXPECT_EQ(a.carry, 0);
    EXPECT_EQ(peek(p, (uint32_t)names << 16 | 0x200, 4), std::string("SUB\0", 4));
    EXPECT_EQ(open_file(p.link, "DATA.TXT", binary, input, old_file), (Reply{0, 0}));
    EXPECT_EQ(read_block(p.link, 0, 10), (Data{"data", 1})) << "sub/data.txt, to its end";
    a = interrupt(p, {0x4700, 0, 0, 4, 0, 0x0200, 0, names, 0, 0});  // D: is no drive
    EXPECT_EQ(a.carry, 1);
    EXPECT_EQ(a.r[AX], 15);
    EXPECT_EQ(interrupt(p, {0x1900, 0, 0, 0, 0, 0, 0, 0, 0, 0}).r[AX], 0x1902);
    a = interrupt(p, {0x0E00, 0, 0, 3, 0, 0, 0, 0, 0, 0});  // D: is not there: C: stays
    EXPECT_EQ(a.r[AX], 0x0E05) << "five drive letters, as DOS had";
    EXPECT_EQ(interrupt(p, {0x1900, 0, 0, 0, 0, 0, 0, 0, 0, 0}).r[AX], 0x1902);
    EXPECT_EQ(call(p, 0x3B00, "\\").carry, 0);
    EXPECT_EQ(open_file(p.link, "notes.txt", binary, input, old_file), (Reply{1, 0}));
    // The command interpreter's cd is the same current directory.
    EXPECT_EQ(ask_result(p.link, 26, std::string("cd sub")), 0);
    EXPECT_EQ(open_file(p.link, "data.txt", binary, input, old_file), (Reply{2, 0}));
    a = interrupt(p, {0x4700, 0, 0, 0, 0, 0x0200, 0, names, 0, 0});
    EXPECT_EQ(peek(p, (uint32_t)names << 16 | 0x200, 4), std::string("SUB\0", 4));
    EXPECT_EQ(ask_result(p.link, 27, std::string("moved.txt"), std::string("data.txt")), 0);
    EXPECT_TRUE(file_exists(f.file("sub/moved.txt"))) << "a rename's names start there too";
    EXPECT_TRUE(quiet_end(end_serving(p)));
}

// DOS's current directory held at most 63 characters: one longer is
// refused, by 3Bh and by cd, and 47h keeps telling the one before whole.
TEST(DosFiles, ACurrentDirectoryLongerThanDosHeldIsRefused) {
    fixture f(hoxter, false);
    Process &p = *f.p;
    const std::string one = "LongDirectoryNumberOne", two = "LongDirectoryNumberTwo", three = "LongDirectoryNumberThr";
    ASSERT_EQ(::mkdir(f.file(one).c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(f.file(one + "/" + two).c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(f.file(one + "/" + two + "/" + three).c_str(), 0755), 0);
    const std::string fits = one + "\\" + two;  // 45 characters; with the third, 68
    EXPECT_EQ(call(p, 0x3B00, fits).carry, 0);
    after a = call(p, 0x3B00, three);
    EXPECT_EQ(a.carry, 1);
    EXPECT_EQ(a.r[AX], 3);
    EXPECT_EQ(call(p, 0x3B00, "\\" + fits + "\\" + three).carry, 1);
    EXPECT_EQ(ask_result(p.link, 26, "cd " + three), 0);
    a = interrupt(p, {0x4700, 0, 0, 0, 0, 0x0200, 0, names, 0, 0});
    EXPECT_EQ(a.carry, 0);
    std::string told = peek(p, (uint32_t)names << 16 | 0x200, 64);
    EXPECT_EQ(told.substr(0, told.find('\0')), "LONGDIRECTORYNUMBERONE\\LONGDIRECTORYNUMBERTWO");
    EXPECT_EQ(call(p, 0x3B00, "..").carry, 0) << "and the one before is where names start";
    EXPECT_EQ(ask_result(p.link, 27, std::string("moved.txt"), std::string("\\notes.txt")), 0);
    EXPECT_TRUE(file_exists(f.file(one + "/moved.txt")));
    // The one before removed meanwhile by another process: the root, not the long one.
    ASSERT_EQ(::mkdir(f.file("gone").c_str(), 0755), 0);
    EXPECT_EQ(call(p, 0x3B00, "\\gone").carry, 0);
    ASSERT_EQ(::rmdir(f.file("gone").c_str()), 0);
    EXPECT_EQ(call(p, 0x3B00, "\\" + fits + "\\" + three).carry, 1);
    EXPECT_EQ(interrupt(p, {0x4700, 0, 0, 0, 0, 0x0200, 0, names, 0, 0}).carry, 0);
    EXPECT_EQ(peek(p, (uint32_t)names << 16 | 0x200, 1), std::string(1, '\0')) << "the root";
    Exit e = end_serving(p);
    EXPECT_EQ(e.out, "Invalid directory\n");
    EXPECT_EQ(e.code, 0);
}

namespace {

// 36h as the file system's own figures give it at this moment.
registers free_space_of(const std::string &dir) {
    struct statvfs v;
    EXPECT_EQ(statvfs(dir.c_str(), &v), 0);
    uint64_t total = (uint64_t)v.f_blocks * v.f_frsize, avail = (uint64_t)v.f_bavail * v.f_frsize;
    uint64_t per_cluster = 1;
    while (per_cluster < 64 && total / (per_cluster * 512) > 65524) per_cluster *= 2;
    uint64_t cluster = per_cluster * 512;
    registers r{};
    r[AX] = (uint16_t)per_cluster;
    r[BX] = (uint16_t)std::min<uint64_t>(avail / cluster, 65524);
    r[CX] = 512;
    r[DX] = (uint16_t)std::min<uint64_t>(total / cluster, 65524);
    return r;
}

}  // namespace

TEST(DosFiles, FreeSpaceAsTheFileSystemHasIt) {
    for (const program *prog : both)
        for (bool confined : {false, true}) {
            fixture f(*prog, confined);
            registers before = free_space_of(f.dir);
            after a = interrupt(*f.p, {0x3600, 0, 0, 0, 0, 0, 0, 0, 0, 0});
            registers later = free_space_of(f.dir);
            EXPECT_EQ(a.carry, 0);
            for (int r : {AX, CX, DX}) EXPECT_EQ(a.r[r], before[r]) << prog->name << " register " << r;
            EXPECT_TRUE(a.r[BX] == before[BX] || a.r[BX] == later[BX])
                << prog->name << " free clusters " << a.r[BX] << ", the file system " << before[BX] << " then "
                << later[BX];
            EXPECT_EQ(interrupt(*f.p, {0x3600, 0, 0, 3, 0, 0, 0, 0, 0, 0}).r[AX], before[AX]) << "C: as 3";
            EXPECT_EQ(interrupt(*f.p, {0x3600, 0, 0, 4, 0, 0, 0, 0, 0, 0}).r[AX], 0xFFFF) << "D: is no drive";
            EXPECT_TRUE(quiet_end(end_serving(*f.p)));
        }
}

// On file systems small enough for DOS's counts the figures are not capped:
// a private mount of a small file system of each size (root only) shows the
// cluster chosen and every free cluster, nothing else writing there.
TEST(DosFiles, FreeSpaceOfSmallFileSystems) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
    ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
    struct { const char *size; uint16_t sectors_per_cluster; } rows[] = {{"3m", 1}, {"100m", 4}, {"900m", 32}, {"3g", 64}};
    for (auto &row : rows) {
        TempDir t;
        std::string fs = t.file("fs");
        ASSERT_EQ(::mkdir(fs.c_str(), 0755), 0);
        ASSERT_EQ(mount("tmpfs", fs.c_str(), "tmpfs", 0, (std::string("size=") + row.size).c_str()), 0);
        write_file(fs + "/taken", std::string(100000, 'x'));
        {
            Options o;
            o.cwd = t.path();
            o.env = {{"PRYSSOR_DRIVES", "C=" + fs}};
            Process p(HOXTER_PATH, o);
            registers expected = free_space_of(fs);
            after a = interrupt(p, {0x3600, 0, 0, 0, 0, 0, 0, 0, 0, 0});
            EXPECT_EQ(a.carry, 0);
            for (int r : {AX, BX, CX, DX}) EXPECT_EQ(a.r[r], expected[r]) << row.size << " register " << r;
            EXPECT_EQ(a.r[AX], row.sectors_per_cluster) << row.size;
            if (std::string(row.size) == "3g") {
                EXPECT_EQ(a.r[DX], 65524) << "capped, as DOS showed a large disk";
            }
            EXPECT_TRUE(quiet_end(end_serving(p)));
        }
        EXPECT_EQ(umount(fs.c_str()), 0);
    }
}

// mirrel cannot write the PC's memory, so its names are the empty ones
// memory holds at start; the functions without names answer as hoxter's.
TEST(DosFiles, MirrelAnswersTheSameFunctions) {
    for (const program *prog : both) {
        fixture f(*prog, false);
        Process &p = *f.p;
        EXPECT_EQ(interrupt(p, {0x1900, 0, 0, 0, 0, 0, 0, 0, 0, 0}).r[AX], 0x1902) << prog->name;
        after a = interrupt(p, {0x3B00, 0, 0, 0, 0, 0, 0, 0x5000, 0, 0});
        EXPECT_EQ(a.carry, 1) << prog->name;
        EXPECT_EQ(a.r[AX], 3) << prog->name << ": an empty name is no directory";
        a = interrupt(p, {0x4700, 0, 0, 0, 0, 0x10, 0, 0x5000, 0, 0});
        EXPECT_EQ(a.carry, 0) << prog->name;
        a = interrupt(p, {0x4100, 0, 0, 0, 0, 0, 0, 0x5000, 0, 0});
        EXPECT_EQ(a.carry, 1) << prog->name;
        EXPECT_TRUE(quiet_end(end_serving(p)));
    }
}

// 57h on the handles the host has here: the standard ones.
TEST(DosFiles, FileDateOfAStandardHandle) {
    TempDir in;
    std::string input = in.file("input.txt");
    write_file(input, "typed");
    stamp(input, stamp_1993);
    Options o;
    o.in = Stdin::file;
    o.in_file = input;
    fixture f(hoxter, false, o);
    after a = interrupt(*f.p, {0x5700, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(a.carry, 0);
    EXPECT_EQ(a.r[CX], 0x73CA);
    EXPECT_EQ(a.r[DX], 0x1A62);
    a = interrupt(*f.p, {0x5701, 0, 0x73CB, 0x1A62, 0, 0, 0, 0, 0, 0});  // two seconds later
    EXPECT_EQ(a.carry, 0);
    struct stat st;
    ASSERT_EQ(::stat(input.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, stamp_1993 + 2);
    a = interrupt(*f.p, {0x5700, 7, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(a.carry, 1);
    EXPECT_EQ(a.r[AX], 6) << "invalid handle";
    EXPECT_TRUE(quiet_end(end_serving(*f.p)));
}

// Each drive of PRYSSOR_DRIVES has its own current directory; 0Eh makes one
// current, and what names without a drive then reach follows it.
// Temporary files stay in the server's own directory wherever the DOS
// current directory goes.
TEST(DosFiles, DrivesEachKeepTheirCurrentDirectory) {
    TempDir top;
    std::string c = top.file("c"), d = top.file("d");
    ::mkdir(c.c_str(), 0755);
    ::mkdir(d.c_str(), 0755);
    ::mkdir((d + "/deep").c_str(), 0755);
    write_file(c + "/on_c.txt", "C");
    write_file(d + "/deep/on_d.txt", "D");
    Options o;
    o.cwd = top.path();
    o.env = {{"PRYSSOR_DRIVES", "C=" + c + ",D=" + d}};
    Process p(HOXTER_PATH, o);
    EXPECT_EQ(call(p, 0x3B00, "D:\\DEEP").carry, 0);  // D's, while C stays current
    EXPECT_EQ(interrupt(p, {0x1900, 0, 0, 0, 0, 0, 0, 0, 0, 0}).r[AX], 0x1902);
    EXPECT_EQ(open_file(p.link, "on_c.txt", binary, input, old_file), (Reply{0, 0}));
    EXPECT_EQ(open_file(p.link, "D:on_d.txt", binary, input, old_file), (Reply{1, 0}));
    after a = interrupt(p, {0x0E00, 0, 0, 3, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(a.r[AX], 0x0E05);
    EXPECT_EQ(interrupt(p, {0x1900, 0, 0, 0, 0, 0, 0, 0, 0, 0}).r[AX], 0x1903);
    EXPECT_EQ(open_file(p.link, "ON_D.TXT", binary, input, old_file), (Reply{2, 0}));
    EXPECT_EQ(interrupt(p, {0x4700, 0, 0, 0, 0, 0x0200, 0, names, 0, 0}).carry, 0);
    EXPECT_EQ(peek(p, (uint32_t)names << 16 | 0x200, 5), std::string("DEEP\0", 5));
    EXPECT_EQ(interrupt(p, {0x4700, 0, 0, 3, 0, 0x0200, 0, names, 0, 0}).carry, 0);
    EXPECT_EQ(peek(p, (uint32_t)names << 16 | 0x200, 1), std::string("\0", 1)) << "C: at its root";
    EXPECT_EQ(interrupt(p, {0x3600, 0, 0, 4, 0, 0, 0, 0, 0, 0}).carry, 0);
    EXPECT_NE(interrupt(p, {0x3600, 0, 0, 4, 0, 0, 0, 0, 0, 0}).r[AX], 0xFFFF) << "D: is a drive now";
    EXPECT_EQ(open_temp(p.link), (Reply{3, 0}));
    EXPECT_EQ(stream_file(p.link, 3), (Data{"hxsAA.AAA", 0}));
    EXPECT_TRUE(file_exists(top.file("hxsAA.AAA"))) << "in the server's directory";
    EXPECT_FALSE(file_exists(d + "/deep/hxsAA.AAA"));
    EXPECT_EQ(close_stream(p.link, 3), 0);
    EXPECT_FALSE(file_exists(top.file("hxsAA.AAA")));
    EXPECT_TRUE(quiet_end(end_serving(p)));
}

// The patterns of 4Eh, as a table: what each finds in the fixture (with
// a.b.c and noext besides, and outside.txt, which unconfined is in DIR), in
// order, 4Fh to the end.
TEST(DosFiles, PatternsOfTheSearch) {
    fixture f(hoxter, false);
    write_file(f.file("noext"), "n");
    write_file(f.file("a.b.c"), "abc");
    struct { const char *pattern; uint16_t mask; std::vector<std::string> names; } rows[] = {
        {"*.*", 0x10, {"LONGFILE.TEX", "A.C", "GONE.TXT", "NOEXT", "NOTES.TXT", "OUTSIDE.TXT", "RO.TXT", "SUB"}},
        {"*", 0x10, {"NOEXT", "SUB"}},                 // names without an extension
        {"*.", 0, {"NOEXT"}},
        {"*.TXT", 0, {"GONE.TXT", "NOTES.TXT", "OUTSIDE.TXT", "RO.TXT"}},
        {"n*X.*", 0, {"NOEXT", "NOTES.TXT"}},          // a * ends its part
        {"NOTES?.TXT", 0, {"NOTES.TXT"}},              // a ? at a part's end takes nothing too
        {"?O*.*", 0, {"LONGFILE.TEX", "GONE.TXT", "NOEXT", "NOTES.TXT", "RO.TXT"}},
        {"longfilename.text", 0, {"LONGFILE.TEX"}},    // found whole, shown cut
        {"sub\\*.*", 0x10, {".", "..", "DATA.TXT"}},
        {"SUB\\d*.*", 0, {"DATA.TXT"}},
        {".*", 0, {".HIDDEN"}},                        // only a pattern with the dot
        {"*.none", 0x10, {}},
    };
    for (auto &row : rows) {
        uint16_t error = 0;
        std::vector<std::string> found;
        for (const entry &e : listing(*f.p, row.pattern, row.mask, &error)) found.push_back(e.name);
        EXPECT_EQ(found, row.names) << row.pattern;
        EXPECT_EQ(error, 18) << row.pattern;
    }
    EXPECT_TRUE(quiet_end(end_serving(*f.p)));
}

// A name a listing showed for a long host name reaches that entry, by the
// filer commands and the 21h functions alike; a new file keeps its own name.
TEST(DosFiles, TheNameAListingShowsReachesTheEntry) {
    for (bool confined : {false, true}) {
        fixture f(hoxter, confined);
        write_file(f.file("a.b.c"), "abc");
        EXPECT_EQ(open_file(f.p->link, "LONGFILE.TEX", binary, input, old_file), (Reply{0, 0}));
        EXPECT_EQ(read_block(f.p->link, 0, 20), (Data{"long name", 1}));
        EXPECT_EQ(open_file(f.p->link, "a.c", binary, input, old_file), (Reply{1, 0}));
        EXPECT_EQ(read_block(f.p->link, 1, 20), (Data{"abc", 1}));
        after a = call(*f.p, 0x4300, "longfile.tex");
        EXPECT_EQ(a.carry, 0);
        EXPECT_EQ(a.r[CX], 0x20);
        EXPECT_EQ(open_file(f.p->link, "LONGFI.TEX", binary, output, new_file), (Reply{2, 0}));
        EXPECT_TRUE(file_exists(f.file("LONGFI.TEX"))) << "made as sent";
        EXPECT_TRUE(quiet_end(end_serving(*f.p)));
    }
}

// The form a listing showed is a name to read by, never one that writes,
// makes, deletes or renames: INDEX.HTM made new leaves index.html as it
// was, and is a file of its own.
TEST(DosFiles, TheNameAListingShowsNeverTakesTheEntryOver) {
    for (const program *prog : both) {
        fixture f(*prog, false);
        write_file(f.file("index.html"), "the page");
        write_file(f.file("report.txt~"), "kept");
        EXPECT_EQ(open_file(f.p->link, "INDEX.HTM", binary, input, old_file), (Reply{0, 0})) << prog->name;
        EXPECT_EQ(read_block(f.p->link, 0, 20), (Data{"the page", 1})) << prog->name;
        EXPECT_EQ(open_file(f.p->link, "INDEX.HTM", binary, output, new_file), (Reply{1, 0})) << prog->name;
        EXPECT_EQ(write_block(f.p->link, 1, "new"), (Reply{3, 0})) << prog->name;
        EXPECT_EQ(close_stream(f.p->link, 1, 0), 0) << prog->name;
        EXPECT_EQ(open_file(f.p->link, "REPORT.TXT", binary, update, old_file).result, 99) << prog->name;
        EXPECT_EQ(open_file(f.p->link, "REPORT.TXT", binary, output, new_file), (Reply{1, 0})) << prog->name;
        EXPECT_TRUE(quiet_end(end_serving(*f.p)));
        EXPECT_EQ(read_file(f.file("index.html")), "the page") << prog->name;
        EXPECT_EQ(read_file(f.file("INDEX.HTM")), "new") << prog->name;
        EXPECT_EQ(read_file(f.file("report.txt~")), "kept") << prog->name;
    }
}
