// Command lines (26) as the DOS command interpreter ran them: its built-ins
// against a fixture directory, with their output, on both servers,
// unconfined and confined; the lines that still go to the host's shell; the
// COMSPEC every DOS had (35); and the refusals DOS made (a read-only file is
// neither deleted nor renamed, a directory is not opened as a file), as
// root and as a user that is not.
#include "both_servers.h"
#include "stream_requests.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace netside;
using namespace streams;
using namespace servers;

namespace {

using env_list = std::vector<std::pair<std::string, std::optional<std::string>>>;

// 14:30:20 on 2 March 1993, Greenwich time.
const time_t stamp_1993 = 731082620;

void stamp(const std::string &path) {
    timespec times[2] = {{stamp_1993, 0}, {stamp_1993, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

const std::string notes = "hello\r\nworld\r\n\x1a" "after";  // a DOS text, 20 bytes

// DIR (the confining directory when confined) holds
//   notes.txt, LongFileName.text, ro.txt (read-only), sub/data.txt, .hidden
// all stamped 1993; beside it, outside.txt, which nothing may reach.
struct fixture {
    TempDir top;
    std::string dir;
    std::unique_ptr<Process> p;

    // `program` and `args` start the server through another program; what
    // `prepare` does to the fixture comes before it starts.
    fixture(const program &prog, bool confined, env_list env = {}, const std::string &program = "",
            std::vector<std::string> args = {}, const std::function<void(fixture &)> &prepare = {}) {
        dir = confined ? top.file("root") : top.file("c");
        ::mkdir(dir.c_str(), 0755);
        write_file(top.file("outside.txt"), "outside");
        write_file(file("notes.txt"), notes);
        write_file(file("LongFileName.text"), "long name");
        write_file(file("ro.txt"), "read-only");
        ::mkdir(file("sub").c_str(), 0755);
        write_file(file("sub/data.txt"), "data");
        write_file(file(".hidden"), "h");
        for (const char *name : {"notes.txt", "LongFileName.text", "ro.txt", "sub/data.txt", "sub"}) stamp(file(name));
        ::chmod(file("ro.txt").c_str(), 0444);
        Options o;
        o.cwd = top.path();
        o.env = {{"TZ", std::string("UTC0")}};
        o.env.push_back({confined ? "PRYSSOR_ROOT" : "PRYSSOR_DRIVES", confined ? dir : "C=" + dir});
        for (auto &e : env) o.env.push_back(e);
        o.args = std::move(args);
        if (prepare) prepare(*this);
        p = std::make_unique<Process>(program.empty() ? prog.path : program, o);
    }
    std::string file(const std::string &name) const { return dir + "/" + name; }
};

int32_t run(Process &p, const std::string &line) { return ask_result(p.link, 26, line); }

// A hoxter started in `cwd` with `env` runs `lines`, each answering 0, and
// ends; what it printed.
std::string printed_by(const std::string &cwd, env_list env, std::initializer_list<const char *> lines) {
    Options o;
    o.cwd = cwd;
    o.env = std::move(env);
    Process p(HOXTER_PATH, o);
    for (const char *line : lines) EXPECT_EQ(run(p, line), 0) << line;
    return end_serving(p).out;
}

struct command_case {
    std::vector<std::string> lines;  // each answers 0
    std::string out;                 // all they print
    std::vector<std::pair<std::string, std::optional<std::string>>> files;  // contents; none: not there
    std::string keys = "";           // typed for a question
    bool prefix = false;             // `out` begins what they print (a listing's free space moves)
    std::vector<std::pair<std::string, std::string>> made = {};  // files laid beside the fixture's
};

const std::string header = " Volume in drive C has no label\n Directory of C:\\\n\n";
const std::string asked = "All files in directory will be deleted!\nAre you sure (Y/N)?";

const command_case command_cases[] = {
    {{"dir /b"}, "LONGFILE.TEX\nNOTES.TXT\nRO.TXT\nSUB\n", {}},
    {{"DIR/B SUB"}, "DATA.TXT\n", {}},
    {{"dir /w"},
     header + "LONGFILE.TEX    NOTES.TXT       RO.TXT          [SUB]           \n"
              "        4 file(s)             38 bytes\n", {}, "", true},
    {{"dir *.none"}, header + "File not found\n", {}},
    {{"type notes.txt"}, "hello\r\nworld\r\n", {}},
    {{"TYPE NOTES.TXT", "type sub\\data.txt"}, "hello\r\nworld\r\ndata", {}},
    {{"type missing", "type sub"}, "File not found - missing\nAccess denied - sub\n", {}},
    {{"copy notes.txt copy.txt"}, "        1 file(s) copied\n", {{"copy.txt", notes}, {"notes.txt", notes}}},
    {{"copy notes.txt+sub\\data.txt joined.txt"}, "        1 file(s) copied\n",
     {{"joined.txt", "hello\r\nworld\r\ndata\x1a"}}},
    {{"copy /b notes.txt + sub\\data.txt joined.txt"}, "        1 file(s) copied\n",
     {{"joined.txt", notes + "data"}}},
    {{"copy notes.txt sub"}, "        1 file(s) copied\n", {{"sub/notes.txt", notes}}},
    {{"copy notes.txt NOTES.TXT"}, "File cannot be copied onto itself\n        0 file(s) copied\n", {{"notes.txt", notes}}},
    {{"copy notes.txt nul", "COPY NOTES.TXT CON"}, "        1 file(s) copied\n" + notes + "        1 file(s) copied\n",
     {{"nul", std::nullopt}, {"CON", std::nullopt}}},  // devices, never files
    {{"copy notes.txt ro.txt"}, "Access denied - ro.txt\n        0 file(s) copied\n", {{"ro.txt", "read-only"}}},
    {{"del notes.txt", "erase missing", "del ro.txt"}, "File not found\nAccess denied - RO.TXT\n",
     {{"notes.txt", std::nullopt}, {"ro.txt", "read-only"}}},
    {{"del *.txt"}, "Access denied - RO.TXT\n",
     {{"notes.txt", std::nullopt}, {"ro.txt", "read-only"}, {"LongFileName.text", "long name"}}},
    {{"del *.*"}, asked + "n\n", {{"notes.txt", notes}, {"LongFileName.text", "long name"}}, "n"},
    {{"del *.*"}, asked + "y\nAccess denied - RO.TXT\n",
     {{"notes.txt", std::nullopt}, {"LongFileName.text", std::nullopt}, {"ro.txt", "read-only"},
      {".hidden", "h"}, {"sub/data.txt", "data"}}, "y"},
    {{"del sub"}, asked + "y\n", {{"sub/data.txt", std::nullopt}}, "y"},
    {{"ren notes.txt memo.txt"}, "", {{"memo.txt", notes}, {"notes.txt", std::nullopt}}},
    {{"rename ro.txt x.txt", "ren missing y"}, "Duplicate file name or file not found\n"
                                               "Duplicate file name or file not found\n",
     {{"ro.txt", "read-only"}, {"x.txt", std::nullopt}}},
    {{"ren *.text *.txt"}, "", {{"LongFileName.txt", "long name"}}},
    {{"ren notes.txt nul", "ren sub\\data.txt LPT1.TXT"},
     "Duplicate file name or file not found\nDuplicate file name or file not found\n",
     {{"notes.txt", notes}, {"nul", std::nullopt}, {"sub/data.txt", "data"}, {"sub/LPT1.TXT", std::nullopt}}},
    {{"ren notes.txt memo..."}, "", {{"memo", notes}, {"memo..", std::nullopt}}},
    {{"md newdir", "mkdir sub", "md new2", "rd new2"}, "Unable to create directory\n",
     {{"newdir", ""}, {"new2", std::nullopt}}},
    {{"md new*", "copy notes.txt *.bak"}, "Unable to create directory\nAccess denied - *.bak\n        0 file(s) copied\n",
     {{"new*", std::nullopt}, {"*.bak", std::nullopt}}},
    {{"rd sub", "rmdir missing"}, "Invalid path, not directory,\nor directory not empty\n"
                                  "Invalid path, not directory,\nor directory not empty\n", {}},
    {{"cd sub", "type data.txt", "cd", "chdir nowhere", "cd..", "cd", "cd \\sub", "rd \\sub"},
     "dataC:\\SUB\nInvalid directory\nC:\\\nAttempt to remove current directory - \\sub\n", {}},
    {{"c:", "D:", "vol", "vol d:"},
     "Invalid drive\n Volume in drive C has no label\nInvalid drive\n", {}},
    {{"cls"}, "\033[H\033[2J", {}},
    // A word longer than a DOS name is refused, not cut to a name it did not give.
    {{"del " + std::string(129, 'n') + "otes.txt", "type " + std::string(200, 'x')},
     "Invalid parameter - " + std::string(129, 'n') + "\nInvalid parameter - " + std::string(129, 'x') + "\n",
     {{std::string(129, 'n'), "a file of that name"}}, "", false, {{std::string(129, 'n'), "a file of that name"}}},
    // A long host name renamed by a pattern keeps all of it that the pattern keeps.
    {{"ren *.txt *.bak"}, "Duplicate file name or file not found\n",  // ro.txt keeps its name
     {{std::string(150, 'l') + ".bak", "x"}, {std::string(129, 'l'), std::nullopt}}, "", false,
     {{std::string(150, 'l') + ".txt", "x"}}},
    // A directory of the longest name a word holds is all its files, asked for.
    {{"del " + std::string(126, 'd')}, asked + "n\n", {{std::string(126, 'd') + "/noext", "x"}}, "n", false,
     {{std::string(126, 'd') + "/noext", "x"}}},
};

std::string describe(const std::vector<std::string> &lines) {
    std::string s;
    for (auto &l : lines) s += "[" + l + "]";
    return s;
}

// Confined, no directory is made (ConfinedMakesNoDirectory).
bool makes_a_directory(const command_case &c) { return c.lines[0] == "md newdir"; }

void run_cases(const program &prog, bool confined) {
    for (const command_case &c : command_cases) {
        if (confined && makes_a_directory(c)) continue;
        fixture f(prog, confined);
        for (auto &[name, content] : c.made) {
            if (name.find('/') != std::string::npos) ::mkdir(f.file(name.substr(0, name.rfind('/'))).c_str(), 0755);
            write_file(f.file(name), content);
        }
        if (!c.keys.empty()) f.p->write_stdin(c.keys);
        for (const std::string &line : c.lines) EXPECT_EQ(run(*f.p, line), 0) << line;
        Exit e = end_serving(*f.p);
        std::string what = std::string(prog.name) + (confined ? " confined " : " ") + describe(c.lines);
        EXPECT_EQ(printable(c.prefix ? e.out.substr(0, c.out.size()) : e.out), printable(c.out)) << what;
        EXPECT_EQ(e.err, "") << what;
        for (auto &[name, content] : c.files) {
            if (!content) EXPECT_FALSE(file_exists(f.file(name))) << what << " " << name;
            else if (content->empty()) EXPECT_TRUE(file_exists(f.file(name))) << what << " " << name;
            else EXPECT_EQ(printable(read_file(f.file(name))), printable(*content)) << what << " " << name;
        }
        EXPECT_EQ(read_file(f.top.file("outside.txt")), "outside") << what;
    }
}

}  // namespace

TEST(DosCommands, BuiltinsUnconfined) {
    for (const program *prog : both) run_cases(*prog, false);
}

TEST(DosCommands, BuiltinsConfined) {
    for (const program *prog : both) run_cases(*prog, true);
}

// A link planted in DIR that leads nowhere until a directory of some name
// exists (x -> newname/../../outside.txt) would lead outside once the
// network made that directory: confined, neither md nor 21h 39h makes one.
TEST(DosCommands, ConfinedMakesNoDirectory) {
    for (const program *prog : both) {
        fixture f(*prog, true);
        ASSERT_EQ(symlink("newname/../../outside.txt", f.file("x").c_str()), 0);
        EXPECT_EQ(run(*f.p, "md newname"), 0);
        EXPECT_EQ(run(*f.p, "mkdir NEWNAME"), 0);
        Exit e = end_serving(*f.p);
        EXPECT_EQ(e.out, "Unable to create directory\nUnable to create directory\n") << prog->name;
        EXPECT_FALSE(file_exists(f.file("newname"))) << prog->name;
        char *reached = realpath(f.file("x").c_str(), nullptr);
        EXPECT_EQ(reached, nullptr) << prog->name << ": x leads to " << reached;
        free(reached);
    }
}

// The whole listing: every entry's 8.3 name, size or <DIR>, date and time,
// the count and the bytes, then the free space (which moves, so only its
// form is checked here; 21h 36h is checked against the file system).
TEST(DosCommands, DirListsTheDirectory) {
    fixture f(hoxter, false);
    EXPECT_EQ(run(*f.p, "dir"), 0);
    EXPECT_EQ(run(*f.p, "cd sub"), 0);
    EXPECT_EQ(run(*f.p, "dir"), 0);
    Exit e = end_serving(*f.p);
    std::string first = header +
                        "LONGFILE TEX          9 03-02-93   2:30p\n"
                        "NOTES    TXT         20 03-02-93   2:30p\n"
                        "RO       TXT          9 03-02-93   2:30p\n"
                        "SUB          <DIR>      03-02-93   2:30p\n"
                        "        4 file(s)             38 bytes\n";
    ASSERT_EQ(printable(e.out.substr(0, first.size())), printable(first));
    size_t free_line = e.out.find(" bytes free\n");
    ASSERT_NE(free_line, std::string::npos);
    std::string second = e.out.substr(free_line + 12);
    std::string top = " Volume in drive C has no label\n Directory of C:\\SUB\n\n"
                      ".            <DIR>      03-02-93   2:30p\n..           <DIR>  ";
    EXPECT_EQ(printable(second.substr(0, top.size())), printable(top));
    EXPECT_NE(second.find("DATA     TXT          4 03-02-93   2:30p\n"), std::string::npos) << second;
    EXPECT_NE(second.find("        3 file(s)              4 bytes\n"), std::string::npos) << second;
}

TEST(DosCommands, VerNamesTheServer) {
    struct { const program *prog; const char *line; } rows[] = {
        {&hoxter, "Hoxter (IBM) V1.5.2 (19th May 1988)\n"},
        {&mirrel, "Mirrel V0.0 (April 1994)\n"},
    };
    for (auto &row : rows) {
        fixture f(*row.prog, false);
        EXPECT_EQ(run(*f.p, "ver"), 0);
        EXPECT_EQ(end_serving(*f.p).out, std::string("\n") + row.line + "\n");
    }
}

// Lines with a redirection or a pipe, and words the built-ins do not know,
// run in /bin/sh in the DOS current directory; confined, they are refused.
TEST(DosCommands, OtherLinesGoToTheShell) {
    for (const program *prog : both) {
        fixture f(*prog, false);
        EXPECT_EQ(run(*f.p, "cd sub"), 0);
        EXPECT_EQ(run(*f.p, "echo made > here.txt"), 0);
        EXPECT_EQ(run(*f.p, "type data.txt | tr a-z A-Z"), 0);  // the shell's own type, then tr
        EXPECT_EQ(run(*f.p, "pwd"), 0);
        Exit e = end_serving(*f.p);
        EXPECT_EQ(read_file(f.file("sub/here.txt")), "made\n") << prog->name;
        EXPECT_EQ(e.out, "DATA.TXT: NOT FOUND\n" + f.dir + "/sub\n") << prog->name;
    }
    for (const program *prog : both) {
        fixture f(*prog, true);
        for (const char *line : {"echo x", "", "dir | sort", "type notes.txt > copy.txt"})
            EXPECT_EQ(run(*f.p, line), 99) << prog->name << " " << line;
        EXPECT_EQ(run(*f.p, "type ..\\outside.txt"), 0);
        EXPECT_EQ(run(*f.p, "type /etc/hostname"), 0);
        Exit e = end_serving(*f.p);
        EXPECT_EQ(e.out, "File not found - ..\\outside.txt\nFile not found - /etc/hostname\n") << prog->name;
        EXPECT_FALSE(file_exists(f.file("copy.txt")));
    }
}

TEST(DosCommands, SettingsSendEveryLineToTheShell) {
    for (const program *prog : both)
        for (env_list env : {env_list{{"PRYSSOR_SHELL", "sh"}}, env_list{{"PRYSSOR_NAMES", "exact"}}}) {
            fixture f(*prog, false, env);
            EXPECT_EQ(run(*f.p, "ver"), 0);
            EXPECT_EQ(run(*f.p, "type notes.txt"), 0);
            Exit e = end_serving(*f.p);
            EXPECT_EQ(e.out, "notes.txt: not found\n") << prog->name << " " << env[0].first;
            EXPECT_NE(e.err.find("ver: not found"), std::string::npos) << e.err;
        }
    fixture f(hoxter, false, {{"PRYSSOR_SHELL", "bash"}});
    Exit e = f.p->wait();
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.err, "hoxter: PRYSSOR_SHELL=bash: neither sh nor dos\n");
}

TEST(DosCommands, ComspecAlwaysAnswers) {
    struct { bool confined; env_list env; Data answer; } rows[] = {
        {false, {{"COMSPEC", std::nullopt}}, {"C:\\COMMAND.COM", 0}},
        {false, {{"COMSPEC", "/bin/sh"}}, {"/bin/sh", 0}},
        {true, {{"COMSPEC", std::nullopt}}, {"", 99}},
        {true, {{"COMSPEC", std::nullopt}, {"PRYSSOR_ENV", "COMSPEC"}}, {"C:\\COMMAND.COM", 0}},
    };
    for (auto &row : rows) {
        fixture f(hoxter, row.confined, row.env);
        EXPECT_EQ(ask_data(f.p->link, 35, std::string("COMSPEC")), row.answer);
        EXPECT_EQ(ask_data(f.p->link, 35, std::string("comspec")), (Data{"", 99})) << "names are exact";
        EXPECT_TRUE(quiet_end(end_serving(*f.p)));
    }
}

namespace {

// The refusals, through each way a program has: close with deletion (11),
// and on hoxter rename (27) and 21h 41h and 56h (mirrel has neither rename
// nor memory writes), del and ren; and a directory opened (1).
void expect_refusals(fixture &f, bool is_hoxter) {
    Process &p = *f.p;
    EXPECT_EQ(open_file(p.link, "ro.txt", binary, input, old_file), (Reply{0, 0}));
    EXPECT_EQ(close_stream(p.link, 0, 1), 99);
    if (is_hoxter) {
        EXPECT_EQ(ask_result(p.link, 27, std::string("new.txt"), std::string("ro.txt")), 99);
        EXPECT_EQ(ask(p.link, 31, (int64_t)0x20000000, std::string("ro.txt\0x.txt\0", 13)), (Reply{13, 0}));
    }
    std::string block;
    auto field = [&](uint16_t v) { block += std::string{(char)(v & 0xFF), (char)(v >> 8), 0, 0}; };
    for (uint16_t ax : {0x4100, 0x5600}) {
        if (!is_hoxter) break;
        block.clear();
        for (uint16_t v : {ax, (uint16_t)0, (uint16_t)0, (uint16_t)0, (uint16_t)7, (uint16_t)0, (uint16_t)0,
                           (uint16_t)0x2000, (uint16_t)0x2000, (uint16_t)0})
            field(v);
        p.link.send_command(32, 0x21, block);
        EXPECT_EQ(p.link.recv_int32(), 1) << std::hex << ax;
        std::string out = p.link.recv_record().data;
        EXPECT_EQ(p.link.recv_int32(), 0);
        EXPECT_EQ((uint8_t)out[0], 5) << "access denied, AX " << std::hex << ax;
    }
    EXPECT_EQ(run(p, "del ro.txt"), 0);
    EXPECT_EQ(run(p, "ren ro.txt x.txt"), 0);
    EXPECT_EQ(open_file(p.link, "sub", binary, input, old_file), (Reply{0, 99}));
    Exit e = end_serving(p);
    EXPECT_EQ(e.out, "Access denied - RO.TXT\nDuplicate file name or file not found\n");
    EXPECT_EQ(read_file(f.file("ro.txt")), "read-only");
    EXPECT_FALSE(file_exists(f.file("new.txt")));
    EXPECT_FALSE(file_exists(f.file("x.txt")));
}

const uid_t nobody = 65534;

}  // namespace

TEST(DosCommands, ReadOnlyFilesAndDirectoriesRefusedForEveryUser) {
    for (bool confined : {false, true}) {
        fixture f(hoxter, confined);
        expect_refusals(f, true);
        fixture m(mirrel, confined);
        expect_refusals(m, false);
    }
    if (geteuid() != 0) GTEST_SKIP() << "not root: the run above was the user's that is not";
    // Root again, as a user that is not: the fixture owned by that user.
    for (bool confined : {false, true}) {
        std::vector<std::string> args = {"--reuid=" + std::to_string(nobody), "--regid=" + std::to_string(nobody),
                                         "--clear-groups", HOXTER_PATH};
        fixture f(hoxter, confined, {}, "/usr/bin/setpriv", args, [](fixture &g) {
            for (const char *name : {"", "/ro.txt", "/sub", "/sub/data.txt", "/notes.txt"})
                EXPECT_EQ(::chown((g.dir + name).c_str(), nobody, nobody), 0) << name;
            EXPECT_EQ(::chmod(g.top.path().c_str(), 0755), 0);
        });
        EXPECT_EQ(ask(f.p->link, 28).result, 0) << "the server runs";
        std::string status = read_file("/proc/" + std::to_string(f.p->pid()) + "/status");
        std::string uid = std::to_string(nobody);
        EXPECT_NE(status.find("\nUid:\t" + uid + "\t" + uid), std::string::npos) << "as a user that is not root";
        expect_refusals(f, true);
        args.back() = MIRREL_PATH;
        fixture m(mirrel, confined, {}, "/usr/bin/setpriv", args, [](fixture &g) {
            for (const char *name : {"", "/ro.txt", "/sub"}) EXPECT_EQ(::chown((g.dir + name).c_str(), nobody, nobody), 0);
            EXPECT_EQ(::chmod(g.top.path().c_str(), 0755), 0);
        });
        expect_refusals(m, false);
    }
}

TEST(DosCommands, DriveLettersAndTheirDirectories) {
    fixture f(hoxter, false);
    EXPECT_TRUE(quiet_end(end_serving(*f.p)));
    Options o;
    o.cwd = f.top.path();
    o.env = {{"PRYSSOR_DRIVES", "C=" + f.dir + ",D=" + f.file("sub")}};
    Process p(HOXTER_PATH, o);
    for (const char *line : {"d:", "dir /b", "cd", "C:", "type d:data.txt", "vol d:", "cd d:\\", "cd d:"})
        EXPECT_EQ(run(p, line), 0) << line;
    Exit e = end_serving(p);
    EXPECT_EQ(e.out, "DATA.TXT\nD:\\\ndata Volume in drive D has no label\nD:\\\n");
    EXPECT_EQ(e.err, "");
}

// What is no file (a named pipe without a writer, a device) would keep type
// and copy waiting or reading without end: they refuse it.
TEST(DosCommands, TypeAndCopyTakeOnlyFiles) {
    fixture f(hoxter, false);
    EXPECT_TRUE(quiet_end(end_serving(*f.p)));
    ASSERT_EQ(::mkfifo(f.file("fifo").c_str(), 0644), 0);
    // Drive C, where "/" is the host's own root.
    std::string out = printed_by(f.dir, {}, {"type fifo", "copy notes.txt fifo", "type /dev/zero", "copy /dev/zero zeros"});
    EXPECT_EQ(out, "Access denied - fifo\nAccess denied - fifo\n        0 file(s) copied\n"
                     "Access denied - /dev/zero\nFile not found - /dev/zero\n        0 file(s) copied\n");
    EXPECT_FALSE(file_exists(f.file("zeros")));
}

// A device given a regular host file takes a copy there; one given what
// could keep the copy waiting (a named pipe) is refused, as any such file.
TEST(DosCommands, CopyToADeviceGoesToItsHostFile) {
    TempDir top;
    write_file(top.file("notes.txt"), "notes");
    ASSERT_EQ(::mkfifo(top.file("fifo").c_str(), 0644), 0);
    std::string out = printed_by(top.path(), {{"PRYSSOR_DEVICES", "PRN=" + top.file("printed") + ",LPT2=" + top.file("fifo")}},
                                 {"copy notes.txt prn", "copy notes.txt PRN:", "copy notes.txt lpt2", "copy notes.txt lpt1"});
    EXPECT_EQ(out, "        1 file(s) copied\n        1 file(s) copied\n"
                     "Access denied - lpt2\n        0 file(s) copied\nAccess denied - lpt1\n        0 file(s) copied\n");
    EXPECT_EQ(read_file(top.file("printed")), "notesnotes") << "written at its end, as a printer takes it";
    EXPECT_FALSE(file_exists(top.file("prn")) || file_exists(top.file("lpt1")));
}

// A copy the disk cannot take whole (here the file size limit) leaves no
// part of a copy behind under the destination's name, as DOS deleted what
// it had begun; a file being added to keeps what it held.
TEST(DosCommands, ACopyCutShortLeavesNoPartialFile) {
    TempDir top;
    const std::string big(10000, 'x');
    write_file(top.file("big.txt"), big);
    write_file(top.file("small.txt"), "small");
    Options o;
    o.cwd = top.path();
    o.file_size_limit = 4096;
    Process p(HOXTER_PATH, o);
    for (const char *line : {"copy big.txt copy.txt", "copy /b small.txt + big.txt joined.txt", "copy /b small.txt + big.txt small.txt"})
        EXPECT_EQ(run(p, line), 0) << line;
    Exit e = end_serving(p);
    EXPECT_EQ(e.out, "Insufficient disk space\n        0 file(s) copied\n"
                     "Insufficient disk space\n        0 file(s) copied\n"
                     "Insufficient disk space\n        0 file(s) copied\n");
    EXPECT_FALSE(file_exists(top.file("copy.txt")));
    EXPECT_FALSE(file_exists(top.file("joined.txt")));
    EXPECT_EQ(read_file(top.file("small.txt")).substr(0, 5), "small") << "what it held before stays";
    EXPECT_EQ(read_file(top.file("big.txt")), big);
}

// A source whose reads fail (this process's memory file fails at its first
// byte, as a bad disk would) is no copy made: copy and type say so.
TEST(DosCommands, AFailedReadIsNoCopy) {
    TempDir top;
    write_file(top.file("small.txt"), "small");
    std::string out = printed_by(top.path(), {}, {"copy /proc/self/mem mem.txt", "copy /b small.txt + /proc/self/mem joined.txt",
                                                 "type /proc/self/mem"});
    EXPECT_EQ(out, "Read fault - /proc/self/mem\n        0 file(s) copied\n"
                   "Read fault - /proc/self/mem\n        0 file(s) copied\n"
                   "Read fault - /proc/self/mem\n");
    EXPECT_FALSE(file_exists(top.file("mem.txt")));
    EXPECT_FALSE(file_exists(top.file("joined.txt")));
}

// A hoxter in `top` whose standard output is the file `name` there.
static std::unique_ptr<Process> writing_to_a_file(const TempDir &top, const std::string &name) {
    int out = ::open(top.file(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(out, 0);
    Options o;
    o.cwd = top.path();
    o.out = Sink::given;
    o.out_fd = out;
    auto p = std::make_unique<Process>(hoxter.path, o);
    ::close(out);
    return p;
}

// A listing of a large directory takes one directory read an entry, all
// within one command: a Ctrl-C that comes meanwhile ends the server then,
// not once the whole listing is out.  The listing goes to a file, whose
// writes never wait, so nothing else in the command looks for the break.
TEST(DosCommands, ABreakEndsALongListing) {
    const int files = 4000;
    TempDir top;
    ::mkdir(top.file("many").c_str(), 0755);
    for (int i = 0; i < files; i++) write_file(top.file("many/f" + std::to_string(10000 + i) + ".txt"), "");
    std::unique_ptr<Process> server = writing_to_a_file(top, "listing");
    Process &p = *server;
    p.link.send_command(26, std::string("dir /b many"));
    while (read_file(top.file("listing")).find("F10000.TXT\n") == std::string::npos) {
        ASSERT_TRUE(p.running()) << "the server ended before listing";
        ::usleep(1000);  // the listing under way is what is waited for, not a time
    }
    p.signal(SIGINT);
    Exit e = p.wait();
    EXPECT_EQ(e.code, 42);
    std::string listing = read_file(top.file("listing"));
    size_t listed = (size_t)std::count(listing.begin(), listing.end(), '\n');
    EXPECT_LT(listed, (size_t)files) << "the break waited for the whole listing";
}

// A file of `size` zeros in `top` that costs no disk to read (sparse).
static bool sparse_file(const TempDir &top, const std::string &name, off_t size) {
    write_file(top.file(name), "");
    return ::truncate(top.file(name).c_str(), size) == 0;
}

// So does one of type: a large file to a file, whose writes never wait.
TEST(DosCommands, ABreakEndsALongType) {
    const off_t size = 256 << 20;
    TempDir top;
    ASSERT_TRUE(sparse_file(top, "big.bin", size));
    std::unique_ptr<Process> server = writing_to_a_file(top, "typed");
    Process &p = *server;
    p.link.send_command(26, std::string("type big.bin"));
    struct stat st{};
    while (::stat(top.file("typed").c_str(), &st) == 0 && st.st_size == 0) {
        ASSERT_TRUE(p.running()) << "the server ended before typing";
        ::usleep(1000);  // the type under way is what is waited for, not a time
    }
    p.signal(SIGINT);
    Exit e = p.wait();
    EXPECT_EQ(e.code, 42);
    ASSERT_EQ(::stat(top.file("typed").c_str(), &st), 0);
    EXPECT_LT(st.st_size, size) << "the break waited for the whole file";
}

// A break during a copy ends the run, and takes the cut copy away with it:
// part of a file under the destination's name would pass for the copy.
TEST(DosCommands, ABreakDuringACopyLeavesNoPartialFile) {
    TempDir top;
    ASSERT_TRUE(sparse_file(top, "big.bin", off_t(1) << 30));
    std::unique_ptr<Process> server = writing_to_a_file(top, "said");
    Process &p = *server;
    p.link.send_command(26, std::string("copy big.bin dest.bin"));
    while (!file_exists(top.file("dest.bin"))) {
        ASSERT_TRUE(p.running()) << "the server ended before copying";
        ::usleep(1000);  // the copy under way is what is waited for, not a time
    }
    p.signal(SIGTERM);
    Exit e = p.wait();
    EXPECT_EQ(e.code, 42);
    EXPECT_EQ(read_file(top.file("said")).find("copied"), std::string::npos) << "the copy ended before the break";
    EXPECT_FALSE(file_exists(top.file("dest.bin")));
}

// On a terminal where the PC's screen is drawn, cls clears that screen (its
// memory at B800:0000) and puts the cursor home.
TEST(DosCommands, ClsClearsThePcScreen) {
    Options o;
    o.out = Sink::pty;
    Process p(HOXTER_PATH, o);
    std::string block;
    for (uint16_t v : {0x0E58, 0x0007, 0, 0, 0, 0, 0, 0, 0, 0}) block += std::string{(char)(v & 0xFF), (char)(v >> 8), 0, 0};
    p.link.send_command(32, 0x10, block);  // teletype "X"
    EXPECT_EQ(p.link.recv_int32(), 0);
    EXPECT_EQ(p.link.recv_record().data.size(), 40u);
    EXPECT_EQ(p.link.recv_int32(), 0);
    EXPECT_EQ(ask_data(p.link, 30, (int64_t)0xB8000000, 2), (Data{"X\x07", 0}));
    EXPECT_EQ(ask_data(p.link, 30, (int64_t)0x00400050, 2), (Data{std::string("\x01\0", 2), 0})) << "the cursor after X";
    EXPECT_EQ(run(p, "cls"), 0);
    EXPECT_EQ(ask_data(p.link, 30, (int64_t)0xB8000000, 2), (Data{" \x07", 0}));
    EXPECT_EQ(ask_data(p.link, 30, (int64_t)0x00400050, 2), (Data{std::string("\0\0", 2), 0}));
    EXPECT_EQ(end_serving(p).code, 0);
}
