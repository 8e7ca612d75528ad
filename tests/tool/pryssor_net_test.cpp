// pryssor-net as its users meet it: a script of filer commands sent to a
// real server, the boot and the peeks, the decoded replies, the exit status,
// scripts it refuses, the interactive mode and the connection through a link
// setting.
#include "netside.h"
#include "shared/command_descs.h"
#include "../e2e/trace_lines.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <ctime>
#include <thread>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace netside;

namespace {

// What one run leaves for a test to look at: how the process ended with what it printed, and the
// directory it ran in. The directory is part of the result because several checks read files after
// the tool is gone, such as `trace` and `copy.txt`.
struct tool_run {
    // Held through a pointer, so a result can be returned and assigned by moving it. DrivesMirrel
    // assigns new runs to the same variable, and each assignment gives up the directory of the run
    // before.
    std::unique_ptr<TempDir> dir = std::make_unique<TempDir>("pryssor-net-test");
    Exit exit;
};

// Runs the tool with `script` in a fresh directory holding `files`, and
// waits for it to end.
tool_run run_tool(std::vector<std::string> args, const std::string &script,
                  std::vector<std::pair<std::string, std::string>> files = {}, std::string typed = "") {
    // The script, the extra files and the typed input are written before the process starts,
    // because the tool and the server it starts find them by relative names in that directory.
    tool_run r;
    write_file(r.dir->file("commands.script"), script);
    for (auto &[name, data] : files) write_file(r.dir->file(name), data);
    Options o;
    // These options come first because `args` goes on with either more options of the tool or the
    // server's path. What follows the path belongs to the server, so nothing of the tool's could
    // be added at the end.
    o.args = {"--timeout", "10", "-s", "commands.script"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.cwd = r.dir->path();
    o.link = false;
    // The tool takes its commands from `-s`, which leaves standard input to the server. A file
    // also gives a definite end: in RepliesOfEveryKind a read of 100 bytes gets "typed\n" and the
    // end of data together.
    o.in = Stdin::file;  // the server's standard input too
    o.in_file = r.dir->file("typed");
    write_file(o.in_file, typed);
    // The trace goes to a known name, where traced_events reads it and where its absence shows
    // that no server started. The last variable is there for the read_environment case of
    // RepliesOfEveryKind.
    o.env = {{"PRYSSOR_TRACE", r.dir->file("trace")}, {"TZ", "UTC"}, {"PRYSSOR_NET_TEST", "a value"}};
    Process p(PRYSSOR_NET_PATH, o);
    r.exit = p.wait();
    return r;
}

// Splits at line feeds and drops them. "a\n\nb" gives "a", "" and "b", "a\n" gives just "a", and
// an empty text gives no lines, so tests that index the result or take its last line first assert
// its size.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // `start` stands just after the last line feed found, so when the loop ends, what lies from
    // `start` on is the piece without a line end.
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    // An unended last piece counts as a line; a text that ends with a line feed adds no empty one
    // here.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

using Lines = std::vector<std::string>;

// How many commands the one description gives a server.
size_t commands_of(uint8_t server) {
    // Counts by bit mask, so a command that both servers answer is counted for each of them.
    // Expected sizes drawn from this table follow it when commands are added.
    size_t n = 0;
    for (int i = 0; i < command_desc_count; i++) n += (command_descs[i].servers & server) != 0;
    return n;
}

// Builds the date as the tool prints it beside a raw number of seconds. Tests read the number out
// of the tool's line, pass it through here and compare the whole line, which checks the conversion
// without knowing the moment of the run.
std::string utc(long seconds) {
    time_t t = seconds;
    char date[64];
    strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S UTC", gmtime(&t));
    return date;
}

// Zero times gives an empty string. The register block of the boot test uses it: "05" and 39 times
// " 00" make the 40 bytes of the reply.
std::string repeat(const std::string &text, int times) {
    std::string out;
    for (int i = 0; i < times; i++) out += text;
    return out;
}

// The lines without one the server writes itself to a pipe, which comes
// whenever it flushes, and whether it was there once.
Lines without(Lines lines, const std::string &server_line, bool *found) {
    // Matches a whole line exactly and takes out the first one only. A second copy would stay in
    // the list and make the caller's comparison fail, so a line written twice does not pass for
    // one written once.
    auto at = std::find(lines.begin(), lines.end(), server_line);
    *found = at != lines.end();
    // When the line is absent the list comes back unchanged and `found` is false; callers check
    // `found` themselves, since the comparison of the remaining lines would not show the loss.
    if (*found) lines.erase(at);
    return lines;
}

}  // namespace

// Follows a whole session from the analysis through the boot to the commands. The image given to
// `--memory` answers the server's peeks, and read_core_dump then asks the server for the same
// bytes, so they have crossed the link in both directions.
TEST(PryssorNet, BootPeeksAndDecodedReplies) {
    std::string image;
    // 16384 bytes are just what 4096 peeks of 4 bytes read, 0x80000000 to 0x80003FFC. Byte i is i
    // * 7 modulo 256, so the dump at 0 begins 00 07 0E. At 16380 the product is 114660, which
    // leaves 228, or E4; only four bytes remain there, so a request for 8 gets 4 and result 1.
    for (int i = 0; i < 16384; i++) image.push_back((char)(i * 7));
    tool_run r = run_tool({"--memory", "core.img", HOXTER_PATH, "-:x", "-:b", "net.btl", "alpha"},
                          "# the memory the boot captured, and a round trip through the PC's\n"
                          "read_core_dump 0 8\n"
                          "read_core_dump 16380 8   # runs past the end\n"
                          "$regs = read_regs\n"
                          "send_block 0x1000FFFE \"AB\\x01\"\n"
                          "$back = receive_block 0x1000FFFE 3\n"
                          "send_block 0x2000 $back\n"
                          "30 0x2000 3\n"
                          "call_interrupt 0x21 x\"00300000 00000000 00000000 00000000 00000000"
                          " 00000000 00000000 00000000 00000000 00000000\"\n"
                          "call_interrupt 0x21 x\"00\"\n"
                          "terminate\n",
                          {{"net.btl", "123456789"}, {"core.img", image}});
    // The server's path is followed by `-:x`, `-:b net.btl` and `alpha`, its own arguments, while
    // `--memory` before it is the tool's. The exit status is the server's, 0 here as the script
    // sets no other.
    EXPECT_EQ(r.exit.code, 0) << r.exit.err;
    // The progress texts end in a carriage return, blanks and another return, which wipe them on a
    // terminal. The stream is compared as raw bytes, so the number of blanks counts.
    EXPECT_EQ(r.exit.err, "Peeking root pryssor ...\r                           \r"
                          "Booting root pryssor ...\r                           \r");
    // The echoed commands show what was sent and not what was typed: `$back` appears as its value
    // "AB\x01", and code 30 as receive_block. 0xCBF43926 is the published check value of CRC-32
    // for "123456789", which ties the tool's checksum to the standard one. The second
    // call_interrupt passes one byte where 40 are wanted and gets result 6 with an empty register
    // block.
    EXPECT_EQ(lines_of(r.exit.out),
              (Lines{
                  "control: analyse 1",
                  "control: reset 1",
                  "control: reset 0",
                  "control: analyse 0",
                  "boot: 4096 peeks answered, addresses 0x80000000 to 0x80003FFC, from core.img",
                  "boot: 9 bytes, crc32 0xCBF43926, the same as net.btl",
                  "read_core_dump 0 8 -> data=x\"00 07 0E 15 1C 23 2A 31\", result=0 (success)",
                  "read_core_dump 16380 8 -> data=x\"E4 EB F2 F9\", result=1 (end of data)",
                  "$regs = read_regs -> registers=x\"6E 0C 00 00 3C 1A 00 00 3C 1A 00 00 3C 1A 00 00\", "
                  "result=0 (success)",
                  "send_block 0x1000FFFE \"AB\\x01\" -> bytes_written=3, result=0 (success)",
                  "$back = receive_block 0x1000FFFE 3 -> data=x\"41 42 01\", result=0 (success)",
                  "send_block 0x2000 \"AB\\x01\" -> bytes_written=3, result=0 (success)",
                  "receive_block 0x2000 3 -> data=x\"41 42 01\", result=0 (success)",
                  "call_interrupt 0x21 x\"00300000 00000000 00000000 00000000 00000000 00000000 00000000 "
                  "00000000 00000000 00000000\" -> flag=0, registers=x\"05" + repeat(" 00", 39) + "\", "
                  "result=0 (success)",
                  "call_interrupt 0x21 x\"00\" -> flag=-1, registers=x\"\", result=6 (a length outside 0..512, or "
                  "a register block not 40 bytes long)",
                  "terminate -> result=0 (success)",
                  "hoxter: exit status 0",
              }));
}

// An example script of examples/, sent to `server` booted with the demo's
// boot file and command line, in a directory that holds the demo's notes.
tool_run run_example(const char *server, const char *script) {
    // The example files are copied into the run's own directory, so what a script writes, such as
    // `copy.txt`, does not land in `examples/`. The four words after the boot file are the command
    // line that the scripts read back through stream 21, where a blank follows the last word.
    return run_tool({server, "-:b", "demo.btl", "Hello", "from", "the", "network"},
                    read_file(std::string(EXAMPLES_DIR "/") + script),
                    {{"demo.btl", read_file(EXAMPLES_DIR "/demo.btl")}, {"notes.txt", read_file(EXAMPLES_DIR "/notes.txt")}});
}

// The demo's own script: the main job of the server, decoded.
TEST(PryssorNet, TheDemoScript) {
    // The clock is read before and after the run, which gives bounds for the times in the replies;
    // their exact values cannot be known beforehand.
    time_t before = time(nullptr);
    tool_run r = run_example(HOXTER_PATH, "demo.script");
    time_t after = time(nullptr);
    EXPECT_EQ(r.exit.code, 3) << "the status the script set";
    bool greeting, command_line;
    // These two lines are the server's own output on the shared pipe, and where they fall among
    // the tool's lines depends on when the server flushes. They are taken out first, so that the
    // fixed positions used below hold.
    Lines out = without(lines_of(r.exit.out), "Hello from the pryssor network!", &greeting);
    out = without(out, "The server's command line: Hello from the network ", &command_line);
    EXPECT_TRUE(greeting && command_line) << r.exit.out;
    // The clock and the file's time stamp: the moment of the run.
    ASSERT_EQ(out.size(), 22u) << r.exit.out;
    // Positions in the list once the two lines of the server are gone: 16 lines come before
    // read_time, and server_version stands between it and kolm_stat. A command added to the script
    // moves them, together with the count of 22 above.
    const size_t clock = 16, stamp_line = 18;
    long seconds = 0, stamp = 0;
    // Only the number is taken from the line here. The rest of the line is checked further down,
    // when it is built again around that number.
    EXPECT_EQ(sscanf(out[clock].c_str(), "read_time -> seconds=%ld (", &seconds), 1) << out[clock];
    EXPECT_EQ(sscanf(out[stamp_line].c_str(), "kolm_stat \"copy.txt\" -> mod_time=%ld (", &stamp), 1)
        << out[stamp_line];
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    // A stamp rounded down to an even second can lie before the start of the run: a file written
    // at second 101 is stamped 100 although `before` may be 101.
    EXPECT_GE(stamp, before - 2) << "DOS time stamps count in steps of 2 seconds";
    // The script closes `copy.txt` before it asks for the time, and rounding down only makes the
    // stamp earlier, so the stamp cannot be later than the clock's reply.
    EXPECT_LE(stamp, seconds);
    EXPECT_EQ(out[clock], "read_time -> seconds=" + std::to_string(seconds) + " (" + utc(seconds) +
                              "), result=0 (success)");
    EXPECT_EQ(out[stamp_line], "kolm_stat \"copy.txt\" -> mod_time=" + std::to_string(stamp) + " (" + utc(stamp) +
                                   "), result=0 (success)");
    // The later line goes first. Erasing position 16 before it would move the stamp's line to 17,
    // and erasing 18 would then remove set_result.
    out.erase(out.begin() + stamp_line);
    out.erase(out.begin() + clock);
    // With the two lines of the clock removed, the rest is the same on each run and is compared as
    // one list, order included. Version number 261 is 1 * 256 + 5, shown as 1.5.
    EXPECT_EQ(out,
              (Lines{
                  "control: reset 1",
                  "control: reset 0",
                  "boot: 81 bytes, crc32 0x364DE771, the same as demo.btl",
                  "$out = open_stream_out 0 -> stream_id=0, result=0 (success)",
                  "write_block 0 \"Hello from the pryssor network!\\n\" -> bytes_written=32, result=0 (success)",
                  "$cmdline = open_stream_in 1 -> stream_id=21, result=0 (success)",
                  "$text = read_block 21 512 -> data=\"Hello from the network \", result=1 (end of data)",
                  "write_block 0 \"The server's command line: Hello from the network \\n\" -> bytes_written=51, "
                  "result=0 (success)",
                  "$notes = open_file \"notes.txt\" 1 0 0 0 -> stream_id=1, result=0 (success)",
                  "stream_length 1 -> length=62, result=0 (success)",
                  "$lines = read_block 1 512 -> data=\"Two lines of a host file,\\nread by the program on the "
                  "network.\\n\", result=1 (end of data)",
                  "close_stream 1 0 -> result=0 (success)",
                  "$copy = open_file \"copy.txt\" 1 1 1 0 -> stream_id=1, result=0 (success)",
                  "write_block 1 \"Copied by the network:\\nTwo lines of a host file,\\nread by the program on the "
                  "network.\\n\" -> bytes_written=85, result=0 (success)",
                  "stream_file 1 -> filename=\"copy.txt\", result=0 (success)",
                  "close_stream 1 0 -> result=0 (success)",
                  "server_version -> number=261 (1.5), date=319099736 (19.5.1988), state=1, result=0 (success)",
                  "set_result 3 -> result=0 (success)",
                  "terminate -> result=0 (success)",
                  "hoxter: exit status 3",
              }));
    // Looks at the file itself, beside the replies that describe it. The heading has 23 bytes and
    // the notes 62, which agrees with the 85 that write_block reports above.
    EXPECT_EQ(read_file(r.dir->file("copy.txt")),
              "Copied by the network:\n" + read_file(EXAMPLES_DIR "/notes.txt"));
}

#ifdef MIRREL_PATH
// mirrel's example script, which keeps to the commands mirrel answers.
TEST(PryssorNet, TheMirrelExampleScript) {
    // The same bounds as in the demo's test, for the script written for mirrel.
    time_t before = time(nullptr);
    tool_run r = run_example(MIRREL_PATH, "mirrel.script");
    time_t after = time(nullptr);
    EXPECT_EQ(r.exit.code, 4) << "the status the script set: " << r.exit.err;
    EXPECT_EQ(r.exit.err, "");
    // Nothing is taken out here, unlike with hoxter: mirrel's own lines are expected at fixed
    // places, each block before the reply to the write_block that wrote it, and the boot message
    // at the head of standard output. That is also why the error stream is expected empty.
    Lines out = lines_of(r.exit.out);
    // The lines at 21 and 22 are used by position next, so a list of another length must stop the
    // test here.
    ASSERT_EQ(out.size(), 26u) << r.exit.out;
    long stamp = 0, seconds = 0;
    // mirrel's reply to kolm_stat names its item `file_stat` and adds a type, where hoxter's has
    // `mod_time`, so the pattern differs from the one in the demo's test.
    EXPECT_EQ(sscanf(out[21].c_str(), "kolm_stat \"copy.txt\" -> file_stat=%ld (", &stamp), 1) << out[21];
    EXPECT_EQ(sscanf(out[22].c_str(), "read_time -> seconds=%ld (", &seconds), 1) << out[22];
    EXPECT_GE(stamp, before - 2) << "DOS time stamps count in steps of 2 seconds";
    EXPECT_LE(seconds, after);
    EXPECT_EQ(out[21], "kolm_stat \"copy.txt\" -> file_stat=" + std::to_string(stamp) + " (" + utc(stamp) +
                           "), type 2, result=0 (success)");
    // Both lines go in one call, the end position 23 not included, so no index can shift between
    // two erasures.
    out.erase(out.begin() + 21, out.begin() + 23);
    // The seek to 26 passes the first line of the notes, whose 25 characters and line feed make 26
    // bytes. The read then gives the remaining 36 of the 62 bytes, and with the 23 of "Copied
    // through mirrel: " the copy has 59.
    EXPECT_EQ(out,
              (Lines{
                  "Booting root pryssor ...",
                  "control: reset 1",
                  "control: reset 0",
                  "boot: 81 bytes, crc32 0x364DE771, the same as demo.btl",
                  "$out = open_stream_out 0 -> stream_id=0, result=0 (success)",
                  "Hello from the pryssor network, through mirrel!",
                  "write_block 0 \"Hello from the pryssor network, through mirrel!\\n\" -> bytes_written=48, result=0 "
                  "(success)",
                  "$cmdline = open_stream_in 1 -> stream_id=21, result=0 (success)",
                  "$text = read_block 21 128 -> data=\"Hello from the network \", result=1 (end of data)",
                  "The server's command line: Hello from the network ",
                  "write_block 0 \"The server's command line: Hello from the network \\n\" -> bytes_written=51, "
                  "result=0 (success)",
                  "$notes = open_file \"notes.txt\" 1 0 0 0 -> stream_id=1, result=0 (success)",
                  "stream_length 1 -> length=62, result=0 (success)",
                  "stream_seek 1 26 -> result=0 (success)",
                  "$second = read_block 1 128 -> data=\"read by the program on the network.\\n\", result=1 (end of data)",
                  "stream_access 1 -> access_method=1, result=0 (success)",
                  "close_stream 1 0 -> result=0 (success)",
                  "$copy = open_file \"copy.txt\" 1 1 1 0 -> stream_id=1, result=0 (success)",
                  "write_block 1 \"Copied through mirrel: read by the program on the network.\\n\" -> bytes_written=59, "
                  "result=0 (success)",
                  "stream_status 1 -> status=0 (success)",
                  "close_stream 1 0 -> result=0 (success)",
                  "set_result 4 -> result=0 (success)",
                  "terminate -> result=0 (success)",
                  "mirrel: exit status 4",
              }));
    EXPECT_EQ(read_file(r.dir->file("copy.txt")), "Copied through mirrel: read by the program on the network.\n");
}
#endif

// Results other than success, with their meanings, and what the server
// shares with the tool: its standard input and its environment.
TEST(PryssorNet, RepliesOfEveryKind) {
    // The order of the cases matters. stream_status 0 reports the end that the read just before it
    // met, and the failed open_file is answered with stream 1 because stream 0 is already in use.
    // The name of 129 characters is one beyond the limit of 128.
    struct {
        std::string line;
        std::string shown;
    } cases[] = {
        {"read_block 20 5", "read_block 20 5 -> data=\"\", result=8 (not a usable stream)"},
        {"open_file \"" + std::string(129, 'n') + "\" 0 0 0 0",
         "open_file \"" + std::string(129, 'n') + "\" 0 0 0 0 -> stream_id=-1, result=2 (a name length outside "
         "0..128)"},
        {"open_temp 2 0", "open_temp 2 0 -> stream_id=-1, result=3 (access method other than 0 or 1)"},
        {"open_file \"missing\" 0 0 0 0",
         "open_file \"missing\" 0 0 0 0 -> stream_id=1, result=99 (the host failed to carry out the request)"},
        {"stream_seek 21 0", "stream_seek 21 0 -> result=10 (the stream cannot be positioned)"},
        {"run_time_data 2", "run_time_data 2 -> value=-1, result=107 (run-time data option other than 0 or 1)"},
        {"run_time_data 0", "run_time_data 0 -> value=-7, result=0 (success)"},
        {"stream_status 21", "stream_status 21 -> status=0 (success)"},
        {"read_environment \"PRYSSOR_NET_TEST\"",
         "read_environment \"PRYSSOR_NET_TEST\" -> value=\"a value\", result=0 (success)"},
        {"read_block 0 100", "read_block 0 100 -> data=\"typed\\n\", result=1 (end of data)"},
        {"stream_status 0", "stream_status 0 -> status=1 (end of data)"},
        {"kolm_stat \"nowhere\"", "kolm_stat \"nowhere\" -> mod_time="},
    };
    // Opens standard input as stream 0 before the cases run, since two of them name stream 0
    // outright.
    std::string script = "open_stream_in 0\n";
    for (auto &c : cases) script += c.line + "\n";
    // The arguments after the path are the server's: run_time_data 0 gives back the -7 that
    // follows `-:o`. The text "typed\n" is what the read on stream 0 finds.
    tool_run r = run_tool({HOXTER_PATH, "-:o", "-7", "x"}, script + "terminate\n", {}, "typed\n");
    Lines out = lines_of(r.exit.out);
    // Three lines more than there are cases: the opening of stream 0 at the front, then the reply
    // to terminate and the exit status at the end. The loop below relies on this when it looks for
    // case i at line i + 1.
    ASSERT_EQ(out.size(), std::size(cases) + 3) << r.exit.out;
    EXPECT_EQ(out[0], "open_stream_in 0 -> stream_id=0, result=0 (success)");
    // Only the beginning is compared, as long as `shown` is. This lets the last case stop at
    // "mod_time=", whose value for a file that does not exist is not fixed here; the line after
    // the loop checks its result, 99, on its own.
    for (size_t i = 0; i < std::size(cases); i++)
        EXPECT_EQ(out[i + 1].substr(0, cases[i].shown.size()), cases[i].shown);
    EXPECT_NE(out[std::size(cases)].find("result=99 (the host failed"), std::string::npos);
    EXPECT_EQ(r.exit.code, 0);
}

// Without `--boot` the tool compares the bytes it received with the file named after the server's
// `-:b`. `--boot` names another file to compare with, and the boot still goes on to exit status 0
// when the two differ: a difference is reported and is not an error.
TEST(PryssorNet, TheBootFileComparedAndCounted) {
    struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{HOXTER_PATH, "-:b", "net.btl"}, "boot: 5000 bytes, crc32 0x, the same as net.btl"},
        {{"--boot", "other.btl", HOXTER_PATH, "-:b", "net.btl"},
         "boot: 5000 bytes, crc32 0x, not the same as other.btl (first difference at byte 100)"},
        {{"--boot", "other.btl", "--boot-bytes", "5000", HOXTER_PATH, "-:o", "-:b", "-:c", "net.btl"},
         "boot: 5000 bytes, crc32 0x, not the same as other.btl (first difference at byte 100)"},
        {{HOXTER_PATH, "-:n", "-:x", "-:b", "empty.btl"}, "boot: 0 bytes, crc32 0x00000000, the same as empty.btl"},
    };
    // The two files have the same length and differ in one byte, so the report must come from the
    // contents. The position is counted from 0: `other[100]` is told as byte 100.
    std::string boot(5000, 'b'), other = boot;
    other[100] = 'c';
    for (auto &c : cases) {
        tool_run r = run_tool(c.args, "terminate\n", {{"net.btl", boot}, {"other.btl", other}, {"empty.btl", ""}});
        Lines out = lines_of(r.exit.out);
        // Stops here on empty output, because `out.back()` below must not be called on an empty
        // list.
        ASSERT_FALSE(out.empty());
        // Takes the line that begins with "boot:", and then cuts the eight digits after "0x"
        // unless they are all zero. The empty boot file therefore keeps its 0x00000000 in the
        // comparison, which checks that the CRC of no bytes is 0.
        std::string boot_line;
        for (auto &l : out)
            if (l.rfind("boot:", 0) == 0) boot_line = l;
        // The CRC of 5000 bytes of 'b' is left out of the comparison; the
        // check value of the algorithm is in the test above.
        if (boot_line.size() > 30 && boot_line.find("0x00000000") == std::string::npos)
            boot_line.erase(boot_line.find("0x") + 2, 8);
        EXPECT_EQ(boot_line, c.line) << r.exit.out;
        EXPECT_EQ(out.back(), "hoxter: exit status 0");
        EXPECT_EQ(r.exit.code, 0);
    }
}

// The trace of the run, without its first line, which names the server.
Lines traced_events(const tool_run &r) {
    // The first event tells of the run and its server, so it is checked by its beginning and left
    // out. What remains can be compared exactly between runs.
    Lines events = trace_events(read_file(r.dir->file("trace")));
    // EXPECT records a failure and goes on, and the ASSERT forms cannot be used in a function that
    // returns a value. That is why the code below tests for an empty list again before it touches
    // the first event.
    EXPECT_FALSE(events.empty());
    if (!events.empty()) {
        EXPECT_EQ(events[0].rfind("run of ", 0), 0u) << events[0];
    }
    return events.empty() ? events : Lines(events.begin() + 1, events.end());
}

// A command without a reply ends the script, and so does quit (or exit),
// which sends the termination command; a script that ends without one ends
// the session the same way, and says so.
TEST(PryssorNet, HowAScriptEnds) {
    // Each case is seen from both sides: `out` and `err` hold what a user reads, and `trace` holds
    // what reached the server. In the third case set_result 4 follows quit; it is missing from the
    // trace and the status stays 3, which shows that it was not sent.
    struct {
        std::string script;
        Lines out;
        std::string err;
        int code;
        // In the first case the trace shows the raw bytes of a code with no command: tag 4 with
        // the value 9, then tag 4 with the value 1. Code 9 can be sent by number, whereas an
        // unknown name is refused before the run.
        Lines trace;
    } cases[] = {
        {"terminate_go_on\n9 1 \"x\"\nterminate\n",
         {"terminate_go_on -> result=0 (success)", "9 1 \"x\" -> no reply: the server closed the link",
          "the rest of the script, from line 3, is not sent", "hoxter: exit status 1"},
         "Server terminated: illegal filer command received\nhoxter: received 04 00 00 00 09 00 00 00, then 04 00 00 00 "
         "01 00 00 00: the INT32 9, which is no command's code\n",
         1,
         {"0 terminate_go_on -> 0", "9 (no such command) <received 04 00 00 00 09 00 00 00, then 04 00 00 00 01 00 00 00> -> no reply",
          "end: an illegal filer command, status 1"}},
        {"terminate_go_on\n",
         {"terminate_go_on -> result=0 (success)",
          "end of the commands without quit: ending the session with terminate", "terminate -> result=0 (success)",
          "hoxter: exit status 0"},
         "", 0, {"0 terminate_go_on -> 0", "24 terminate -> 0", "end: the termination command, status 0"}},
        {"set_result 3\nquit\nset_result 4\n",
         {"set_result 3 -> result=0 (success)", "terminate -> result=0 (success)",
          "the rest of the script, from line 3, is not sent", "hoxter: exit status 3"},
         "", 3, {"25 set_result 3 -> 0", "24 terminate -> 0", "end: the termination command, status 3"}},
        {"exit  # the same as quit\n",
         {"terminate -> result=0 (success)", "hoxter: exit status 0"},
         "", 0, {"24 terminate -> 0", "end: the termination command, status 0"}},
    };
    // The tool ends with the server's status, 1 after the illegal command and 3 after set_result
    // 3, so one number is expected both in the last line of the output and as the exit code.
    for (auto &c : cases) {
        tool_run r = run_tool({HOXTER_PATH}, c.script);
        EXPECT_EQ(lines_of(r.exit.out), c.out);
        EXPECT_EQ(r.exit.err, c.err);
        EXPECT_EQ(r.exit.code, c.code);
        EXPECT_EQ(traced_events(r), c.trace);
    }
}

TEST(PryssorNet, ScriptsAreCheckedBeforeAnythingStarts) {
    // The expected text is the message after the program's name, beginning with the script's name
    // and the line number. A variable must be named on an earlier line than its use, and
    // 4294967296 is 2 to the power 32, the first number that no longer fits in 32 bits.
    struct {
        std::string script;
        std::string err;
    } cases[] = {
        {"terminate_go_on\nfrobnicate 1\n", "commands.script:2: no command frobnicate in hoxter"},
        {"read_blok 1 2\n", "commands.script:1: no command read_blok in hoxter (did you mean read_block?)"},
        {"termiante\n", "commands.script:1: no command termiante in hoxter (did you mean terminate?)"},
        {"qiut\n", "commands.script:1: no command qiut in hoxter (did you mean quit?)"},
        {"quit 1\n", "commands.script:1: quit takes no arguments"},
        {"open_stream 0\n", "commands.script:1: open_stream stands for several codes: write open_stream_in (3) or "
                            "open_stream_out (4)"},
        {"read_key\n", "commands.script:1: read_key stands for several codes: write read_key_nowait (29) or "
                       "read_key_wait (38)"},
        {"read_block 1\n", "commands.script:1: read_block takes 2 arguments: stream_id record_length"},
        {"read_regs 1\n", "commands.script:1: read_regs takes 0 arguments"},
        {"read_block \"a\" 1\n", "commands.script:1: read_block: stream_id wants a number"},
        {"send_block 0 17\n", "commands.script:1: send_block: data wants a record (\"text\" or x\"bytes\")"},
        {"send_block 0 $data\n$data = read_regs\n", "commands.script:1: $data is used before it is named"},
        {"send_block 0 \"a\\q\"\n", "commands.script:1: unknown escape \\q"},
        {"send_block 0 \"abc\n", "commands.script:1: text without its closing quote"},
        {"send_block 0 x\"123\"\n", "commands.script:1: an odd number of hexadecimal digits in x\"...\""},
        {"port_read 4294967296\n", "commands.script:1: a number beyond 32 bits"},
        {"port_read 12ab\n", "commands.script:1: not a number: 12ab"},
        {"port_read 1\"x\"\n", "commands.script:1: arguments are separated by blanks"},
        {"$ = read_regs\n", "commands.script:1: expected \"$name = command ...\""},
        {"send_block 0 \"a\" + 5\n", "commands.script:1: + joins records, not numbers"},
        {"port_read \"a\" + \"b\"\n", "commands.script:1: port_read: address wants a number"},
    };
    for (auto &c : cases) {
        tool_run r = run_tool({HOXTER_PATH}, c.script);
        // Status 2 is the tool's own, for a mistake in what it was given. No server has run, so
        // there is no status of a server to pass on.
        EXPECT_EQ(r.exit.code, 2) << c.script;
        EXPECT_EQ(r.exit.err, "pryssor-net: " + c.err + "\n") << c.script;
        EXPECT_EQ(r.exit.out, "") << c.script;
        // A server that starts writes its trace to this name, so the missing file shows that none
        // was started, which empty output alone would not.
        EXPECT_FALSE(file_exists(r.dir->file("trace"))) << "the server was not started: " << c.script;
    }
}

TEST(PryssorNet, AVariableOfTheWrongKindStopsTheScript) {
    tool_run r = run_tool({HOXTER_PATH}, "$n = port_read 0x300\nsend_block 0 $n\nterminate\n");
    EXPECT_EQ(r.exit.code, 2);
    // Two programs write to this stream. The tool says why it stops and closes the link; the
    // server then reports the closed link and ends. The tool still returns 2, while the server's
    // 42 is told in the output.
    EXPECT_EQ(r.exit.err, "pryssor-net: commands.script:2: send_block: data wants a record (\"text\" or "
                          "x\"bytes\"), and $n holds a number\n"
                          "hoxter: the network closed the link (PRYSSOR_LINK=fd:3)\n"
                          "Server terminated: error in pryssor system\n");
    EXPECT_EQ(lines_of(r.exit.out), (Lines{"$n = port_read 0x300 -> value=255, result=0 (success)",
                                           "hoxter: exit status 42"}));
}

TEST(PryssorNet, CommandLineMistakes) {
    // The cases run through run_tool, which puts `--timeout 10 -s commands.script` in front. The
    // lone `--timeout` is therefore a second one, with nothing after it, and descriptor 0 is the
    // file of typed input, which is no socket.
    struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, "no server to start and no --link (see --help)"},
        {{"--frob", HOXTER_PATH}, "unknown option --frob (see --help)"},
        {{"--server", "other", HOXTER_PATH}, "--server is hoxter or mirrel, not other"},
        {{"--peeks", "-3", HOXTER_PATH}, "--peeks wants a count, not \"-3\""},
        {{"--timeout"}, "--timeout wants a value"},
        {{"--link", "fd:3", HOXTER_PATH}, "either a server to start or --link, not both"},
        {{"--boot", "missing.btl", HOXTER_PATH}, "cannot read the boot file missing.btl: No such file or directory"},
        {{"--link", "tcp:nowhere"}, "cannot open --link tcp:nowhere: malformed address (expected HOST:PORT)"},
        {{"--link", "fd:0"}, "--link fd:0 is not a socket; pryssor-net needs one"},
        {{"/nonexistent/server"}, "cannot start /nonexistent/server: No such file or directory"},
    };
    for (auto &c : cases) {
        tool_run r = run_tool(c.args, "terminate\n");
        EXPECT_EQ(r.exit.code, 2);
        EXPECT_EQ(r.exit.err, "pryssor-net: " + c.err + "\n");
        EXPECT_EQ(r.exit.out, "");
    }
}

// Compares the printed lists with the table of command descriptions, by number of lines and by a
// few lines in full. The tool is started directly, without a script or a link, as listing needs
// neither.
TEST(PryssorNet, ListsTheCommandsOfEachServer) {
    Options o;
    o.args = {"--list"};
    o.link = false;
    Process hoxter(PRYSSOR_NET_PATH, o);
    Lines h = lines_of(hoxter.wait().out);
    // Asserted because the lines are then used by position. Codes are set in two columns, so " 1"
    // and " 2" begin with a blank.
    ASSERT_EQ(h.size(), commands_of(by_hoxter)) << "hoxter's commands";
    EXPECT_EQ(h[1], " 1 open_file \"filename\" access_method open_mode exist_mode record_length -> stream_id result"
                    "  [mirrel too]");
    EXPECT_EQ(h[2], " 2 open_temp access_method record_length -> stream_id result") << "hoxter's alone";
    EXPECT_EQ(h.back(), "61 kolm_stat \"filename\" -> mod_time result  [mirrel too, its own items: --server mirrel]");
    size_t marked = 0;
    // The text searched for has no closing bracket, so that it also matches "[mirrel too, its own
    // items: ...]", the mark of a command whose reply differs between the servers.
    for (const std::string &line : h) marked += line.find("  [mirrel too") != std::string::npos;
    EXPECT_EQ(marked, commands_of(by_mirrel)) << "every command mirrel answers is marked, and no other";
    // The rest of the options is kept from the first run; only the arguments change. For mirrel
    // alone the lines carry no mark, and kolm_stat shows mirrel's own item.
    o.args = {"--server", "mirrel", "--list"};
    Process mirrel(PRYSSOR_NET_PATH, o);
    Lines m = lines_of(mirrel.wait().out);
    ASSERT_EQ(m.size(), commands_of(by_mirrel)) << "mirrel's commands";
    EXPECT_EQ(m.back(), "61 kolm_stat \"filename\" -> file_stat result");
}

// The server's output shares the tool's: a block that does not end its
// line is ended before the tool's next line, up to the server's status.
TEST(PryssorNet, TheServersUnendedLineIsEndedBeforeTheToolsNext) {
    // Runs against both servers, and the expected lines differ only in the name before the exit
    // status.
    for (const char *server : {HOXTER_PATH, MIRREL_PATH}) {
        // The name is what follows the last slash of the path, as in "hoxter" for "/build/hoxter".
        // A path without a slash would be taken whole, since npos + 1 is 0.
        std::string name = std::string(server).substr(std::string(server).rfind('/') + 1);
        tool_run r = run_tool({server}, "$o = open_stream_out 0\nwrite_block $o \"no end\"\nset_result 7\n"
                                        "write_block $o \"last\"\n");
        // The line end that separates "no end" from the reply is not part of the block:
        // bytes_written is 6, the length of the text. The script has no quit, so the session's
        // closing lines are also seen to start on lines of their own after "last".
        EXPECT_EQ(lines_of(r.exit.out),
                  (Lines{"$o = open_stream_out 0 -> stream_id=0, result=0 (success)", "no end",
                         "write_block 0 \"no end\" -> bytes_written=6, result=0 (success)",
                         "set_result 7 -> result=0 (success)", "last",
                         "write_block 0 \"last\" -> bytes_written=4, result=0 (success)",
                         "end of the commands without quit: ending the session with terminate",
                         "terminate -> result=0 (success)", name + ": exit status 7"}))
            << r.exit.out;
        EXPECT_EQ(r.exit.code, 7);
    }
}

// Help at hand with no server: "help NAME" and "--list NAME...", and a
// name that is no command told with the nearest one, status 2.
TEST(PryssorNet, HelpAndListWithoutAServer) {
    // The last two cases hold control bytes in the name asked for. The message must show them
    // escaped, as \x1B, \x07 and \x9B, so that they cannot act on the terminal. The literal "\x9b"
    // "2J" is in two parts because a hexadecimal escape would otherwise take the digit 2 as its
    // own.
    struct {
        std::vector<std::string> args;
        int code;
        Lines out;
        std::string err;
    } cases[] = {
        {{"--list", "write_block", "61"}, 0,
         {"13 write_block stream_id \"data\" -> bytes_written result  [mirrel too]",
          "61 kolm_stat \"filename\" -> mod_time result  [mirrel too, its own items: --server mirrel]"}, ""},
        {{"--server", "mirrel", "--list", "kolm_stat"}, 0, {"61 kolm_stat \"filename\" -> file_stat result"}, ""},
        {{"--list", "write_blok"}, 2, {}, "pryssor-net: no command write_blok in hoxter (did you mean write_block?)\n"},
        {{"--server", "mirrel", "--list", "open_temp"}, 2, {},
         "pryssor-net: open_temp is a command of hoxter, not of mirrel\n"},
        {{"help", "write_blok"}, 2, {}, "pryssor-net: no command write_blok in hoxter (did you mean write_block?)\n"},
        {{"help", "quit"}, 0, {"quit (or exit): ends the session with the termination command, 24 terminate"}, ""},
        {{"help", "\x1b]0;x\a"}, 2, {}, "pryssor-net: no command \\x1B]0;x\\x07 in hoxter\n"},
        {{"--list", "\x9b" "2J"}, 2, {}, "pryssor-net: no command \\x9B2J in hoxter\n"},
    };
    // Errors leave the output empty and give status 2; answers leave the error stream empty and
    // give 0. Comparing both streams whole also shows that no text of a server is mixed in.
    for (auto &c : cases) {
        Options o;
        o.args = c.args;
        o.link = false;
        o.env = {{"PATH", "/nonexistent"}};  // nothing to start, and nothing started
        Process p(PRYSSOR_NET_PATH, o);
        Exit e = p.wait();
        EXPECT_EQ(e.code, c.code) << c.args.back();
        EXPECT_EQ(lines_of(e.out), c.out) << c.args.back();
        EXPECT_EQ(e.err, c.err) << c.args.back();
    }
    // One successful help for a command, apart from the table because only its first two lines are
    // compared. The meanings of the values that follow are checked in HelpTellsWhatTheValuesMean.
    Options o;
    o.args = {"help", "write_block"};
    o.link = false;
    o.env = {{"PATH", "/nonexistent"}};
    Process p(PRYSSOR_NET_PATH, o);
    Exit e = p.wait();
    EXPECT_EQ(e.code, 0) << e.err;
    Lines help = lines_of(e.out);
    ASSERT_GE(help.size(), 3u);
    EXPECT_EQ(help[0], "13 write_block stream_id \"data\" -> bytes_written result");
    EXPECT_EQ(help[1], "   writes bytes to a stream");
}

#ifdef MIRREL_PATH
// Three things about mirrel: a plain boot seen in the output and the trace, its own form of the
// kolm_stat reply, and the choice of the command set. That set follows the server's path unless
// `--server` says otherwise.
TEST(PryssorNet, DrivesMirrel) {
    tool_run r = run_tool({MIRREL_PATH, "-:b", "net.btl"}, "terminate\n", {{"net.btl", "123456789"}});
    bool found;
    // The boot message is taken out wherever it stands, and `found` is checked afterwards, so its
    // presence is tested and its place is not.
    EXPECT_EQ(without(lines_of(r.exit.out), "Booting root pryssor ...", &found),
              (Lines{
                                        "control: reset 1",
                                        "control: reset 0",
                                        "boot: 9 bytes, crc32 0xCBF43926, the same as net.btl",
                                        "terminate -> result=0 (success)",
                                        "mirrel: exit status 0",
                                    }));
    EXPECT_TRUE(found);
    EXPECT_EQ(r.exit.code, 0);
    EXPECT_EQ(traced_events(r), (Lines{"reset", "boot: net.btl, 9 bytes, crc32 0xCBF43926", "24 terminate -> 0",
                                       "end: the termination command, status 0"}));

    // The new result replaces the old one with its directory, so the trace of the first run has to
    // be read before this line.
    r = run_tool({MIRREL_PATH}, "kolm_stat \"net.btl\"\nkolm_stat \"missing\"\nterminate\n",
                 {{"net.btl", "x"}});
    Lines stat = lines_of(r.exit.out);
    // One line for each kolm_stat, then the termination and the exit status.
    ASSERT_EQ(stat.size(), 4u) << r.exit.out;
    long seconds = 0;
    EXPECT_EQ(sscanf(stat[0].c_str(), "kolm_stat \"net.btl\" -> file_stat=%ld (", &seconds), 1) << stat[0];
    // The file was written moments before, so its time must be near the present. The margin of 10
    // seconds leaves room for the rounding of the stamp and for a slow machine.
    EXPECT_NEAR((double)seconds, (double)time(nullptr), 10);
    EXPECT_NE(stat[0].find(" UTC), type 2, result=0 (success)"), std::string::npos) << stat[0];
    EXPECT_NE(stat[1].find(", type 2, result=99 (the host failed"), std::string::npos) << stat[1];

    // Without `--server` the tool takes mirrel's set of commands from the path and refuses
    // read_regs itself.
    r = run_tool({MIRREL_PATH}, "read_regs\n");
    EXPECT_EQ(r.exit.err, "pryssor-net: commands.script:1: no command read_regs in mirrel\n");
    // With `--server hoxter` the same line passes the tool's check and is sent. mirrel then ends
    // on code 33 with status 1, which shows how the tool reports a command that its table allows
    // and the server does not. The server's message is matched letter for letter, in its own
    // spelling.
    r = run_tool({"--server", "hoxter", MIRREL_PATH}, "read_regs\n");
    EXPECT_EQ(without(lines_of(r.exit.out), "ilegal command 33", &found),
              (Lines{"read_regs -> no reply: the server closed the link", "mirrel: exit status 1"}));
    EXPECT_TRUE(found);
}
#endif

// The tool and its server on a terminal, at the first prompt.
std::unique_ptr<Process> at_the_prompt(const TempDir &dir) {
    // All three streams are the same terminal, as when a user starts the tool by hand, so what a
    // test reads is the mixture of echo, replies, messages and prompts.
    Options o;
    o.args = {"--timeout", "10", HOXTER_PATH};
    o.cwd = dir.path();
    o.link = false;
    o.in = Stdin::pty;
    o.out = Sink::pty;
    o.err = Sink::pty;
    auto p = std::make_unique<Process>(PRYSSOR_NET_PATH, o);
    // Reads up to the first prompt and checks that nothing came before it. The prompt is consumed
    // here, so a test's next read begins with the echo of what it types.
    EXPECT_EQ(p->read_until(Stream::pty, "> "), "> ");
    return p;
}

// Typed one command at a time on a terminal; a bad line is refused and the
// session goes on; the server shares the terminal; "break" sends it the
// Ctrl-C that ends it, which the tool reports.
TEST(PryssorNet, Interactive) {
    // The directory is declared before the process, so it is destroyed after it.
    TempDir dir;
    std::unique_ptr<Process> tool = at_the_prompt(dir);
    Process &p = *tool;
    p.type("port_write 0x300 1\r");
    // A read up to the next prompt takes in the echo of the typed line, the reply and the prompt.
    // Waiting for it before typing again keeps the exchange in step. "\r" is the Enter key, and
    // the terminal shows line ends as "\r\n".
    EXPECT_EQ(p.read_until(Stream::pty, "\r\n> "),
              "port_write 0x300 1\r\nport_write 0x300 1 -> result=0 (success)\r\n> ");
    p.type("read_block\r");
    // The message names no script or line number, unlike the same mistake in a script, and the
    // prompt that follows shows that the session is still alive.
    EXPECT_EQ(p.read_until(Stream::pty, "\r\n> "),
              "read_block\r\npryssor-net: read_block takes 2 arguments: stream_id record_length\r\n> ");
    p.type("help read_regs\r");
    EXPECT_EQ(p.read_until(Stream::pty, "\r\n> "),
              "help read_regs\r\n33 read_regs -> registers result\r\n   gives the server's segment registers\r\n"
              "   registers: 16 bytes: CS DS ES SS, 4 bytes each, low byte first\r\n   result: 0 success\r\n> ");
    // The server reads the same terminal: the key typed after the command
    // is its, whether the terminal echoed it before the server took it.
    p.type("read_key_wait\rk");
    // Searched and not compared whole, because the echo of the "k" may or may not be in the text.
    // 107 is the character code of "k".
    std::string key = p.read_until(Stream::pty, "\r\n> ");
    EXPECT_NE(key.find("read_key_wait -> chr=107 'k', result=0 (success)\r\n"), std::string::npos) << key;
    p.type("break\r");
    // Reads up to the server's status, where the tool's output ends, since no prompt follows once
    // the server is gone.
    std::string rest = p.read_until(Stream::pty, "hoxter: exit status 42\r\n");
    // The server's last words, then ours: no prompt drawn between.
    EXPECT_EQ(rest, "break\r\nServer terminated: aborted by user\r\nthe server closed the link\r\nhoxter: exit status 42\r\n");
    Exit e = p.wait();
    EXPECT_EQ(e.code, 42);
}

// A break typed before any command still ends a server that was serving:
// the tool says the server closed the link, not that it never served.
TEST(PryssorNet, BreakBeforeAnyCommand) {
    TempDir dir;
    std::unique_ptr<Process> tool = at_the_prompt(dir);
    Process &p = *tool;
    // Sent straight after the prompt, with no command and no reply before it, so the tool cannot
    // judge from a reply that the server was serving.
    p.type("break\r");
    std::string rest = p.read_until(Stream::pty, "hoxter: exit status 42\r\n");
    EXPECT_NE(rest.find("the server closed the link\r\n"), std::string::npos) << rest;
    // "the server ended before serving" is the message for a server that fails at its start, as in
    // TheServerEndedBeforeServing. It must not appear here.
    EXPECT_EQ(rest.find("before serving"), std::string::npos) << rest;
    EXPECT_EQ(p.wait().code, 42);
}

TEST(PryssorNet, InteractiveEndsAtTheEndOfInput) {
    TempDir dir;
    std::unique_ptr<Process> tool = at_the_prompt(dir);
    Process &p = *tool;
    // Despite its name, terminate_go_on leaves the server running: it answers with success, and
    // set_result still takes effect after it.
    p.type("$v = terminate_go_on\r");
    p.read_until(Stream::pty, "$v = terminate_go_on -> result=0 (success)\r\n> ");
    p.type("set_result 5\r");
    p.read_until(Stream::pty, "set_result 5 -> result=0 (success)\r\n> ");
    // Typed on an empty line, where Ctrl-D means the end of the input. The tool then sends the
    // termination itself, and the status 5 set before is kept.
    p.type("\x04");  // Ctrl-D
    std::string rest = p.read_until(Stream::pty, "hoxter: exit status 5\r\n");
    EXPECT_NE(rest.find("end of the commands without quit: ending the session with terminate\r\n"
                        "terminate -> result=0 (success)\r\n"),
              std::string::npos)
        << rest;
    EXPECT_EQ(p.wait().code, 5);
}

// The prompt edits the line and keeps the session's history: a line put
// right at its start, and the last one again with the up arrow.
TEST(PryssorNet, InteractiveEditingAndHistory) {
    TempDir dir;
    std::unique_ptr<Process> tool = at_the_prompt(dir);
    Process &p = *tool;
    // The end of the command is typed first, then "port" is put in at the start of the line, which
    // makes "port_read 0x300". The escape \x01 ends before the "p", as that is no hexadecimal
    // digit.
    p.type("_read 0x300\x01port\r");  // Ctrl-A: to the start of the line
    std::string edited = p.read_until(Stream::pty, "\r\n> ");
    // Only the reply is looked for, from the line break before it. The line being edited is
    // redrawn as it changes, and the bytes used for that are left open.
    EXPECT_NE(edited.find("\r\nport_read 0x300 -> value=255, result=0 (success)\r\n> "), std::string::npos) << edited;
    p.type("set_result 6\r");
    p.read_until(Stream::pty, "set_result 6 -> result=0 (success)\r\n> ");
    // The history holds port_read and then set_result 6. One step up would bring set_result back,
    // and two bring port_read, whose reply tells the two apart.
    p.type("\x1b[A\x1b[A\r");  // up twice: the line before the last
    std::string again = p.read_until(Stream::pty, "\r\n> ");
    EXPECT_NE(again.find("\r\nport_read 0x300 -> value=255, result=0 (success)\r\n> "), std::string::npos) << again;
    p.type("quit\r");
    std::string rest = p.read_until(Stream::pty, "hoxter: exit status 6\r\n");
    EXPECT_NE(rest.find("terminate -> result=0 (success)\r\n"), std::string::npos) << rest;
    // The status is still the 6 from set_result; the repeated port_read has not changed it.
    EXPECT_EQ(p.wait().code, 6);
}

// A server started apart with -:x, reached without --peeks: the reset lines
// that came are shown before the tool says what the first bytes look like.
// hoxter -:x -:b net.btl in `dir`, to be reached by the tool, which sends `script`.
Options analysing_server(const TempDir &dir, const std::string &script) {
    // Writes the tool's script as well as the boot file, since both programs work in `dir`. How
    // the server is to be reached is left to the caller, which adds either the settings of the
    // link or a control channel.
    write_file(dir.file("commands.script"), script);
    write_file(dir.file("net.btl"), "0123");
    Options so;
    so.args = {"-:x", "-:b", "net.btl"};
    so.cwd = dir.path();
    return so;
}

TEST(PryssorNet, ThroughALinkTheControlLinesComeBeforeTheRefusal) {
    TempDir dir;
    Options so = analysing_server(dir, "terminate\n");
    // The server gets no ready-made link; it listens on two Unix sockets named in its environment,
    // one for the link and one for the control lines.
    so.link = false;
    so.env = {{"PRYSSOR_LINK", "unix-listen:" + dir.file("l.sock")}, {"PRYSSOR_LINK_CONTROL", "unix-listen:" + dir.file("c.sock")}};
    Process server(HOXTER_PATH, so);
    // Listening once both files are there and it sleeps in its wait.
    for (int i = 0; i < 2000 && !(file_exists(dir.file("l.sock")) && file_exists(dir.file("c.sock")) &&
                                  process_state(server.pid()) == 'S');
         i++)
        usleep(5000);
    // The tool is told of both sockets but not of the peeks. It is started only after the wait
    // above, because connecting to a socket that does not listen yet would fail.
    Options to;
    to.args = {"--timeout", "10", "-s", "commands.script", "--link", "unix:" + dir.file("l.sock"), "--control",
               "unix:" + dir.file("c.sock")};
    to.cwd = dir.path();
    to.link = false;
    to.in = Stdin::null;
    Process tool(PRYSSOR_NET_PATH, to);
    Exit e = tool.wait();
    EXPECT_EQ(e.code, 2);
    // The four control lines must be printed although the tool then gives up, as they tell a user
    // that the server was analysing.
    EXPECT_EQ(lines_of(e.out), (Lines{"control: analyse 1", "control: reset 1", "control: reset 0", "control: analyse 0"}));
    EXPECT_NE(e.err.find("it looks like a peek of the root processor's memory"), std::string::npos) << e.err;
    // The tool's end closes the link, and the server takes that as the network going away: status
    // 42.
    EXPECT_EQ(server.wait().code, 42);
}

// Reaching a server started apart: the tool and the server each get one end
// of a socket here, and the test carries the bytes between them.
TEST(PryssorNet, ThroughALinkSetting) {
    TempDir dir;
    // Four bytes are asked for because the image written next has four, "wxyz", which come back as
    // 77 78 79 7A.
    Options so = analysing_server(dir, "read_core_dump 0 4\nterminate\n");
    write_file(dir.file("core.img"), "wxyz");
    // Both processes get a control channel beside their link, and this test holds the other ends.
    // Nothing passes between the two programs unless it is carried here.
    so.control = true;
    Process server(HOXTER_PATH, so);
    Options to;
    // The tool finds the link at descriptor 3 and the control channel at 4. As it did not start
    // the server, it has to be told what comes: 4096 peeks, the image to answer them from and 4
    // bytes of boot file.
    to.args = {"--timeout", "10", "-s", "commands.script", "--link", "fd:3", "--control", "fd:4",
               "--peeks", "4096", "--memory", "core.img", "--boot-bytes", "4"};
    to.cwd = dir.path();
    to.control = true;
    to.in = Stdin::null;
    Process tool(PRYSSOR_NET_PATH, to);

    // The control lines are carried first: the server writes them before it
    // sends its first peek, so they reach the tool before the peeks do.
    for (int i = 0; i < 6; i++) tool.send_control(server.read_control_line());
    // Carries bytes both ways: side 0 reads from the server and sends to the tool, side 1 the
    // reverse. It runs until one side closes or ten seconds pass without a byte, so a stalled
    // exchange fails the checks and does not hang the test.
    std::thread carry([&] {
        int a = server.link.fd(), b = tool.link.fd();
        char chunk[4096];
        for (bool open = true; open;) {
            pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            if (poll(p, 2, 10000) <= 0) break;
            for (int i = 0; i < 2 && open; i++) {
                // Any event counts, a hang-up too. The read that follows then returns 0 or less,
                // which ends the carrying.
                if (!p[i].revents) continue;
                ssize_t n = read(i ? b : a, chunk, sizeof chunk);
                if (n <= 0) open = false;
                else (i ? server.link : tool.link).send(std::string(chunk, n));
            }
        }
        // Both links are closed as soon as one has ended, so that the other program sees the end
        // as well and does not wait for more.
        server.link.close();
        tool.link.close();
    });
    // The thread uses `server` and `tool` by reference and closes their links, so it has to finish
    // before the two are waited for.
    carry.join();
    Exit s = server.wait();
    Exit t = tool.wait();
    EXPECT_EQ(s.code, 0);
    EXPECT_EQ(t.code, 0) << t.err;
    // No comparison follows the boot line's CRC, since `--boot-bytes` gives a length and no file.
    // There is no exit status either: the tool did not start this server and cannot know its
    // status.
    EXPECT_EQ(lines_of(t.out), (Lines{
                                   "control: analyse 1",
                                   "control: reset 1",
                                   "control: reset 0",
                                   "control: analyse 0",
                                   "boot: 4096 peeks answered, addresses 0x80000000 to 0x80003FFC, from core.img",
                                   "boot: 4 bytes, crc32 0xA6669D7D",
                                   "read_core_dump 0 4 -> data=x\"77 78 79 7A\", result=0 (success)",
                                   "terminate -> result=0 (success)",
                               }));
}

TEST(PryssorNet, Version) {
    Options o;
    o.args = {"--version"};
    o.link = false;
    Process p(PRYSSOR_NET_PATH, o);
    Exit e = p.wait();
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.err, "");
    // The name and a blank take 12 characters, then come at least one digit and the line feed, so
    // a valid line has 14 or more. The length is asserted first because the checks below index
    // into the text.
    ASSERT_GT(e.out.size(), 13u) << e.out;
    EXPECT_EQ(e.out.substr(0, 12), "pryssor-net ") << e.out;
    // The cast matters because isdigit is undefined for negative values, which a plain char can
    // have.
    EXPECT_TRUE(isdigit((unsigned char)e.out[12])) << e.out;
    EXPECT_EQ(std::count(e.out.begin(), e.out.end(), '\n'), 1) << e.out;
}

// help answers every name: a command by name or code, a name the codes
// used to share, the words of the scripts, a command of the other server,
// and a near miss.
TEST(PryssorNet, HelpAnswersEveryName) {
    // The topics cover the kinds of answer. A name shared by two codes lists both, "quit" and
    // "exit" each put the asked name first, and code 9, which a script may send by number, has no
    // help. Failing to find a name is no error inside a session: the status stays 0.
    struct {
        std::vector<std::string> args;
        std::string topic;
        Lines out;
    } cases[] = {
        {{HOXTER_PATH}, "rename_file", {"27 rename_file \"new_name\" \"present_name\" -> result"}},
        {{HOXTER_PATH}, "27", {"27 rename_file \"new_name\" \"present_name\" -> result"}},
        {{HOXTER_PATH}, "open_stream",
         {" 3 open_stream_in std_stream_no -> stream_id result", " 4 open_stream_out std_stream_no -> stream_id result"}},
        {{HOXTER_PATH}, "read_key", {"29 read_key_nowait -> chr result", "38 read_key_wait -> chr result"}},
        {{HOXTER_PATH}, "terminate_go_on", {" 0 terminate_go_on -> result"}},
        {{HOXTER_PATH}, "quit", {"quit (or exit): ends the session with the termination command, 24 terminate"}},
        {{HOXTER_PATH}, "exit", {"exit (or quit): ends the session with the termination command, 24 terminate"}},
        {{HOXTER_PATH},
         "help",
         {"help [NAME]: the commands with their request and reply items, or those NAME stands for"}},
        {{HOXTER_PATH}, "read_blok", {"no command read_blok in hoxter (did you mean read_block?)"}},
        {{HOXTER_PATH}, "opne_file", {"no command opne_file in hoxter (did you mean open_file?)"}},
        {{HOXTER_PATH}, "frobnicate", {"no command frobnicate in hoxter"}},
        {{HOXTER_PATH}, "9", {"no command 9 in hoxter"}},
        {{MIRREL_PATH}, "read_regs", {"read_regs is a command of hoxter, not of mirrel"}},
        {{MIRREL_PATH}, "kolm_stat", {"61 kolm_stat \"filename\" -> file_stat result"}},
    };
    for (auto &c : cases) {
        tool_run r = run_tool(c.args, "help " + c.topic + "\nquit\n");
        // The lines of the commands, without the meanings indented below them.
        Lines out;
        // The meanings are indented by three blanks. Commands with one-digit codes begin with a
        // single blank, as in " 3 open_stream_in", so testing for three keeps them.
        for (const std::string &line : lines_of(r.exit.out))
            if (line.rfind("   ", 0) != 0) out.push_back(line);
        std::string name = c.args[0].substr(c.args[0].rfind('/') + 1);
        Lines expected = c.out;
        // The script's quit adds these two lines to each case, so the table holds only the answer
        // itself.
        expected.push_back("terminate -> result=0 (success)");
        expected.push_back(name + ": exit status 0");
        EXPECT_EQ(out, expected) << c.topic;
        EXPECT_EQ(r.exit.code, 0) << r.exit.err;
    }
    tool_run all = run_tool({HOXTER_PATH}, "help\nquit\n");
    Lines out = lines_of(all.exit.out);
    size_t n = commands_of(by_hoxter);
    // One line for each command, two for the words help and quit, then the termination and the
    // exit status. A plain help therefore gives no meanings, which would add lines.
    ASSERT_EQ(out.size(), n + 2 + 2) << all.exit.out;
    EXPECT_EQ(out[n], "help [NAME]: the commands with their request and reply items, or those NAME stands for");
    EXPECT_EQ(out[n + 1], "quit (or exit): ends the session with the termination command, 24 terminate");
}

// help NAME tells what the command does and what each of its values means,
// with the result codes it answers in the server's own limits.
TEST(PryssorNet, HelpTellsWhatTheValuesMean) {
    // Compared word for word. The cases show the same kinds of value under both servers: for
    // mirrel's write_block the result speaks of 0..1024, while the data item gives the limits of
    // both.
    struct {
        const char *server;
        std::string topic;
        Lines out;
    } cases[] = {
        {HOXTER_PATH, "open_file",
         {" 1 open_file \"filename\" access_method open_mode exist_mode record_length -> stream_id result",
          "   opens a host file by name and gives its stream",
          "   filename: a host file name, 0 to 128 characters (mirrel 0 to 64)",
          "   access_method: 0 binary (bytes as they are), 1 text (line ends translated)",
          "   open_mode: 0 input, 1 output, 2 update (input and output)",
          "   exist_mode: 0 old: the file must exist (output writes over it from its start), 1 new: created, "
          "or emptied if it exists",
          "   record_length: received and not used",
          "   stream_id: a stream: 0 to 19 an entry of the stream table, 21 the command-line text (stdcmd); -1 "
          "in a reply when none was opened",
          "   result: 0 success, 2 a name length outside 0..128, 3 access method other than 0 or 1, 4 open mode "
          "outside 0..2, 5 exist mode other than 0 or 1, 99 the host failed to carry out the request, 100 no "
          "free entry in the stream table"}},
        {MIRREL_PATH, "close_stream",
         {"11 close_stream stream_id close_mode -> result",
          "   closes a stream (stream 21: reads the command-line text again from its start)",
          "   stream_id: a stream: 0 to 19 an entry of the stream table, 21 the command-line text (stdcmd); -1 "
          "in a reply when none was opened",
          "   close_mode: 0 close, 1 close and delete the file (a temporary file is deleted either way)",
          "   result: 0 success, 8 not a usable stream, 9 close mode other than 0 or 1, 99 the host failed to "
          "carry out the request"}},
        {MIRREL_PATH, "write_block",
         {"13 write_block stream_id \"data\" -> bytes_written result", "   writes bytes to a stream",
          "   stream_id: a stream: 0 to 19 an entry of the stream table, 21 the command-line text (stdcmd); -1 "
          "in a reply when none was opened",
          "   data: the bytes to write, 0 to 512 (mirrel 0 to 1024)", "   bytes_written: how many were written",
          "   result: 0 success, 6 a length outside 0..1024, or a register block not 40 bytes long, 8 not a "
          "usable stream, 99 the host failed to carry out the request"}},
        {HOXTER_PATH, "stream_status",
         {" 6 stream_status stream_id -> status", "   gives a stream's last status, as the reply's only item",
          "   stream_id: a stream: 0 to 19 an entry of the stream table, 21 the command-line text (stdcmd); -1 "
          "in a reply when none was opened",
          "   status: 0 nothing to report, 1 a read met the end (stream 21: all of it read), -416 an I/O error, 8 "
          "not a usable stream"}},
    };
    for (auto &c : cases) {
        tool_run r = run_tool({c.server}, "help " + c.topic + "\nquit\n");
        Lines out = lines_of(r.exit.out);
        // Asserted because the size is unsigned: taking 2 from a shorter list would wrap round to
        // a huge number in the resize below.
        ASSERT_GE(out.size(), 2u) << r.exit.out;
        out.resize(out.size() - 2);  // the termination and the exit status
        EXPECT_EQ(out, c.out) << c.topic;
    }
}

// The end of a server that never served, said plainly.
TEST(PryssorNet, TheServerEndedBeforeServing) {
    // The server is asked to boot from a file that does not exist, so it ends before it can answer
    // read_time.
    tool_run r = run_tool({HOXTER_PATH, "-:b", "missing.btl"}, "read_time\n");
    Lines boot = lines_of(r.exit.out);
    ASSERT_GE(boot.size(), 2u) << r.exit.out;
    // Counted from the end, as lines of the boot may come before it.
    EXPECT_EQ(boot[boot.size() - 2], "the server ended before serving");
    // The tool passes on the server's status, whatever it is: the line is compared with the tool's
    // own exit code and not with a fixed number.
    EXPECT_EQ(boot.back(), "hoxter: exit status " + std::to_string(r.exit.code));
    EXPECT_NE(r.exit.err.find("Failed to open boot file : missing.btl"), std::string::npos) << r.exit.err;

    // A server that ends at once on a bad command line, whether it has
    // closed the link before the first command goes or only after.
    for (int run = 0; run < 10; run++) {
        // Repeated because the outcome depends on which comes first, the server's end or the
        // tool's first command. Ten runs make it likely that both orders occur, and the message
        // must be the same in each.
        tool_run bad = run_tool({HOXTER_PATH, "-:l"}, "read_time\n");
        Lines said = lines_of(bad.exit.out);
        ASSERT_EQ(said.size(), 2u) << bad.exit.out;
        EXPECT_EQ(said[0], "the server ended before serving") << "run " << run;
        EXPECT_EQ(said[1], "hoxter: exit status 2");
    }

    // Waiting for a line of standard input, the tool sees the end at once.
    TempDir dir;
    // No script is given and nothing is written to the tool's standard input, which stays open.
    // The tool has to notice the server's end while it waits there for a line.
    Options o;
    o.args = {"--timeout", "10", HOXTER_PATH, "-:l"};  // a parameter missing: a bad command line
    o.cwd = dir.path();
    o.link = false;
    Process p(PRYSSOR_NET_PATH, o);
    Exit e = p.wait();
    Lines out = lines_of(e.out);
    ASSERT_EQ(out.size(), 2u) << e.out << e.err;
    EXPECT_EQ(out[0], "the server ended before serving");
    // Only the beginning is compared here; the loop above has checked the number for the same
    // command line.
    EXPECT_EQ(out[1].rfind("hoxter: exit status ", 0), 0u) << out[1];
    EXPECT_NE(e.err.find("Missing link address parameter"), std::string::npos) << e.err;
}

// Commands from a pipe are taken a line at a time, as they arrive: a
// program can send one, read its reply, then choose the next.  A bad line is
// said and skipped, and makes the tool's status 2 at the end.
TEST(PryssorNet, LinesFromAPipeAsTheyArrive) {
    // Standard input is a pipe here, as in a program that drives the tool. The test writes one
    // line, reads the reply and only then writes the next, so a tool that waited for the end of
    // input would stall at the first read.
    TempDir dir;
    Options o;
    o.args = {"--timeout", "10", HOXTER_PATH};
    o.cwd = dir.path();
    o.link = false;
    o.env = {{"PRYSSOR_TRACE", dir.file("trace")}};
    Process p(PRYSSOR_NET_PATH, o);
    p.write_stdin("$port = port_read 0x300\n");
    EXPECT_EQ(p.read_until(Stream::out, "\n"), "$port = port_read 0x300 -> value=255, result=0 (success)\n");
    p.write_stdin("set_result $port\n");  // sent only now, with what the last reply said
    // The variable keeps its value from one line to the next, and the echo shows the 255 that was
    // sent in its place.
    EXPECT_EQ(p.read_until(Stream::out, "\n"), "set_result 255 -> result=0 (success)\n");
    p.write_stdin("read_blok 1 2\n");
    // The line number counts the lines as they arrive, so this one is the third.
    EXPECT_EQ(p.read_until(Stream::err, "\n"),
              "pryssor-net: (standard input):3: no command read_blok in hoxter (did you mean read_block?)\n");
    // The comment and the empty line are passed over, and the text after the last line break is
    // still taken as a command when the pipe closes.
    p.write_stdin("# a comment\n\nset_result 7");  // the last line without its end
    p.close_stdin();
    Exit e = p.wait();
    // The bad line decides the tool's status, although the server itself ended with 7, which the
    // output still tells.
    EXPECT_EQ(e.code, 2) << "a bad line was sent";
    EXPECT_EQ(lines_of(e.out), (Lines{"$port = port_read 0x300 -> value=255, result=0 (success)",
                                      "set_result 255 -> result=0 (success)", "set_result 7 -> result=0 (success)",
                                      "end of the commands without quit: ending the session with terminate",
                                      "terminate -> result=0 (success)", "hoxter: exit status 7"}));
    Lines events = trace_events(read_file(dir.file("trace")));
    // The line with the mistake has left no event: it was refused in the tool. The trace shows
    // numbers in decimal, so 0x300 appears as 768.
    EXPECT_EQ(Lines(events.begin() + 1, events.end()),
              (Lines{"36 port_read 768 -> 255 0", "25 set_result 255 -> 0", "25 set_result 7 -> 0", "24 terminate -> 0",
                     "end: the termination command, status 7"}));
}

// Whether a socket listens on `path`: its file appears when it is bound,
// a moment before it listens (the kernel's table of Unix sockets says).
bool listening_on(const std::string &path) {
    // Each line of this table ends with the socket's path, and its fourth column holds the flags
    // in hexadecimal. Bit 0x10000 marks a socket that accepts connections.
    std::ifstream table("/proc/net/unix");
    std::string line;
    while (std::getline(table, line)) {
        unsigned long flags = 0;
        // The length is tested first, so that the subtraction of the two unsigned sizes cannot
        // wrap. The path is compared with the end of the line, which needs no splitting of the
        // columns before it.
        if (line.size() > path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0 &&
            sscanf(line.c_str(), "%*s %*s %*s %lx", &flags) == 1 && (flags & 0x10000) != 0)
            return true;
    }
    return false;
}

// A tool that listens on a Unix socket of its own, for a server started
// apart, which the test starts once the socket listens.
struct listening_tool {
    // Declared before the process, so that the directory outlives it when the object is destroyed.
    // The socket's path lies inside it.
    std::unique_ptr<TempDir> dir = std::make_unique<TempDir>("pryssor-net-test");
    std::string socket;
    std::unique_ptr<Process> tool;

    listening_tool(std::vector<std::string> args, const std::string &script,
                   std::vector<std::pair<std::string, std::string>> files) {
        socket = dir->file("link.sock");
        write_file(dir->file("commands.script"), script);
        for (auto &[name, data] : files) write_file(dir->file(name), data);
        Options o;
        o.args = {"--link", "unix-listen:" + socket};
        // An empty script means that no `-s` is given and the commands come from standard input,
        // which is then an open pipe with nothing written to it.
        if (!script.empty()) o.args.insert(o.args.end(), {"-s", "commands.script"});
        // The caller's arguments come after the tool's own link, so they must not name another
        // `--link`; TheTimeoutBoundsEveryWait starts the tool itself for that reason.
        o.args.insert(o.args.end(), args.begin(), args.end());
        o.cwd = dir->path();
        o.link = false;
        o.in = script.empty() ? Stdin::pipe : Stdin::null;  // without a script, commands come from a pipe
        // Only started here; the wait below gives it up to ten seconds, 1000 steps of 10 ms. A
        // server started earlier could find no one listening.
        tool = std::make_unique<Process>(PRYSSOR_NET_PATH, o);
        // A bounded wait for the listener.
        for (int i = 0; i < 1000 && !listening_on(socket); i++) usleep(10000);
        // An EXPECT because gtest's ASSERT forms cannot be used in a constructor.
        EXPECT_TRUE(listening_on(socket));
    }
};

// Bytes that are no reply, as the first thing the server sends: a boot
// file or the peeks of a capture that the tool was not told of.
TEST(PryssorNet, HintsWhenTheServerBootsUnannounced) {
    // The endings of the two hints, shared by the cases. The bytes before them are the start of
    // what the server sends: 23 21 2F 62 6F is "#!/bo", the head of the boot file, and 01 00 00 00
    // 80 is a byte 1 with the address 0x80000000, low byte first.
    const std::string boot = "a boot file: --boot FILE or --boot-bytes N takes it";
    const std::string peek = "a peek of the root processor's memory, as after hoxter's -:x: --memory FILE or "
                             "--peeks N answers the peeks";
    struct {
        std::vector<std::string> server_args;
        std::string script;  // empty: from a pipe, where nothing has been sent
        std::string said;
        // Empty for the cases in which the tool is told nothing; the default lets them leave it
        // out.
        std::vector<std::string> tool_args = {};
    } cases[] = {
        {{"-:b", "net.btl"}, "read_time\n", "the first reply is no reply (23 21 2F 62 6F...); it looks like " + boot},
        {{"-:x", "-:b", "net.btl"}, "read_time\n", "the first reply is no reply (01 00 00 00 80...); it looks like " + peek},
        {{"-:b", "net.btl"}, "", "the server sent bytes unasked (23 21 2F 62 6F...); they look like " + boot},
        {{"-:x", "-:b", "net.btl"}, "", "the server sent bytes unasked (01 00 00 00 80...); they look like " + peek},
        // Told of a boot file but not of the peeks before it.
        {{"-:x", "-:b", "net.btl"}, "read_time\n",
         "the server sends 01 00 00 00 80... where its boot file was awaited; it looks like " + peek, {"--boot", "net.btl"}},
        {{"-:x", "-:b", "net.btl"}, "read_time\n",
         "the server sends 01 00 00 00 80... where its boot file was awaited; it looks like " + peek, {"--boot-bytes", "28"}},
    };
    for (auto &c : cases) {
        std::vector<std::string> args = {"--timeout", "10"};
        args.insert(args.end(), c.tool_args.begin(), c.tool_args.end());
        // Its constructor returns once the socket listens, so the server started below can connect
        // at once.
        listening_tool t(args, c.script, {{"net.btl", "#!/boot bytes of the network"}});
        Options so;
        so.args = c.server_args;
        so.cwd = t.dir->path();
        so.link = false;
        so.env = {{"PRYSSOR_LINK", "unix:" + t.socket}};
        Process server(HOXTER_PATH, so);
        Exit e = t.tool->wait();
        // The tool refuses to go on and prints no reply, as no command was answered. The whole
        // error text is one line.
        EXPECT_EQ(e.code, 2);
        EXPECT_EQ(e.err, "pryssor-net: " + c.said + "\n");
        EXPECT_EQ(e.out, "");
        EXPECT_EQ(server.wait().code, 42) << "the tool closed the link";
    }

    // Told, it takes them.
    for (auto peeks : {std::vector<std::string>{"--memory", "core.img", "--boot-bytes", "28"},
                       std::vector<std::string>{"--peeks", "4096", "--boot", "net.btl"}}) {
    // The same server as in the failing cases, now announced in two ways: an image with a length,
    // and a bare count of peeks with a file. Each half is thus tried in both of its forms.
    std::vector<std::string> args = {"--timeout", "10"};
    args.insert(args.end(), peeks.begin(), peeks.end());
    bool memory = peeks[0] == "--memory";
    // The image holds two bytes, "AB", far fewer than the peeks read, and the dump asks for just
    // those two.
    listening_tool told(args, "read_core_dump 0 2\n", {{"net.btl", "#!/boot bytes of the network"}, {"core.img", "AB"}});
    Options so;
    so.args = {"-:x", "-:b", "net.btl"};
    so.cwd = told.dir->path();
    so.link = false;
    so.env = {{"PRYSSOR_LINK", "unix:" + told.socket}};
    Process server(HOXTER_PATH, so);
    Exit e = told.tool->wait();
    EXPECT_EQ(e.code, 0) << e.err;
    // What the tool was told shows in its lines. Without an image the peeks are answered with
    // zeros, and the dump reads 00 00; with only a length there is no file to compare the boot
    // with. The 28 bytes are the length of the boot text.
    EXPECT_EQ(lines_of(e.out),
              (Lines{std::string("boot: 4096 peeks answered, addresses 0x80000000 to 0x80003FFC, ") +
                         (memory ? "from core.img" : "with zero words (no memory image)"),
                     std::string("boot: 28 bytes, crc32 0x1F390280") + (memory ? "" : ", the same as net.btl"),
                     std::string("read_core_dump 0 2 -> data=x\"") + (memory ? "41 42" : "00 00") +
                         "\", result=0 (success)",
                     "end of the commands without quit: ending the session with terminate",
                     "terminate -> result=0 (success)"}));
    EXPECT_EQ(server.wait().code, 0);
    }
}

// --timeout bounds every wait for the server: its connection, the boot, a
// reply.  The test plays a server that connects and then says too little.
TEST(PryssorNet, TheTimeoutBoundsEveryWait) {
    // An empty `sent` means that the test does not connect, "-" that it connects and stays silent,
    // and other text is sent as it stands. "12" is two bytes of the five that `--boot-bytes 5`
    // awaits.
    struct {
        std::vector<std::string> args;
        std::string script;
        std::string sent;  // by the server the test plays; none: it never connects
        std::string err;
    } cases[] = {
        {{"--link", "tcp-listen:0"}, "read_time\n", "",
         "timed out after 0.3 s awaiting the connection of --link tcp-listen:0"},
        {{}, "read_time\n", "", "timed out after 0.3 s awaiting the connection of --link unix-listen:"},
        {{"--boot-bytes", "5"}, "read_time\n", "12", "timed out after 0.3 s awaiting the boot file"},
        {{}, "read_time\n", "-", "timed out awaiting the server on the link"},
    };
    for (auto &c : cases) {
        std::vector<std::string> args = {"--timeout", "0.3"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // A case that brings its own `--link` cannot use listening_tool, which adds one and waits
        // for its socket. The tool is then started directly, and its message is compared whole
        // because nothing in it changes from run to run.
        bool own_link = !c.args.empty() && c.args[0] == "--link";
        std::unique_ptr<listening_tool> t;
        std::unique_ptr<Process> tool;
        if (own_link) {
            TempDir dir;
            write_file(dir.file("commands.script"), c.script);
            Options o;
            o.args = args;
            o.args.insert(o.args.end(), {"-s", dir.file("commands.script")});
            o.link = false;
            o.in = Stdin::null;
            tool = std::make_unique<Process>(PRYSSOR_NET_PATH, o);
            Exit e = tool->wait();
            EXPECT_EQ(e.code, 2);
            EXPECT_EQ(e.err, "pryssor-net: " + c.err + "\n");
            continue;
        }
        t = std::make_unique<listening_tool>(args, c.script, std::vector<std::pair<std::string, std::string>>{});
        int fd = -1;
        // The test plays the server from here: a plain socket connected to the tool's path.
        if (!c.sent.empty()) {
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            snprintf(addr.sun_path, sizeof addr.sun_path, "%s", t->socket.c_str());
            fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_EQ(connect(fd, (sockaddr *)&addr, sizeof addr), 0);
            if (c.sent != "-") {
                ASSERT_EQ(write(fd, c.sent.data(), c.sent.size()), (ssize_t)c.sent.size());
            }
        }
        // The connection is kept open while the tool is awaited. Closing it earlier would show the
        // tool a closed link, which is another ending than the silence meant here.
        Exit e = t->tool->wait();
        if (fd >= 0) close(fd);
        EXPECT_EQ(e.code, 2) << e.err;
        // Only the beginning is compared, since some of the messages go on with the path of the
        // socket in the temporary directory. The count of line feeds below makes sure that the
        // message is a single line.
        EXPECT_EQ(e.err.rfind("pryssor-net: " + c.err, 0), 0u) << e.err;
        EXPECT_EQ(std::count(e.err.begin(), e.err.end(), '\n'), 1) << e.err;
    }
}

// A server that never answers nor ends: the tool's own message of it keeps
// its second line a line, not an escaped byte.
TEST(PryssorNet, AServerThatNeitherAnswersNorEndsIsToldOnLines) {
    TempDir dir;
    write_file(dir.file("commands.script"), "read_time\n");
    // A program that takes the server's place and does nothing with the link. With `exec` the
    // sleep replaces the shell in the same process, so the process the tool started is the one
    // that stays.
    write_file(dir.file("silent"), "#!/bin/sh\nexec sleep 60\n");
    // The tool starts it like any server, by its path, so the file must be executable.
    ASSERT_EQ(chmod(dir.file("silent").c_str(), 0755), 0);
    Options o;
    o.args = {"--timeout", "0.3", "-s", dir.file("commands.script"), dir.file("silent")};
    o.cwd = dir.path();
    o.link = false;
    o.in = Stdin::null;
    Process tool(PRYSSOR_NET_PATH, o);
    Exit e = tool.wait();
    EXPECT_EQ(e.code, 2) << e.err;
    // Text from outside is shown with its control bytes escaped, and a line feed would become
    // \x0A. The message's own line break must not be treated that way.
    EXPECT_EQ(e.err.find("\\x0A"), std::string::npos) << e.err;
    EXPECT_NE(e.err.find(" to exit\n  [" + dir.file("silent") + ", pid "), std::string::npos) << e.err;
}

// A boot file that reading would take from the server is left to it: a
// named pipe, and a pipe the tool was given as a descriptor (as a shell's
// <(generator) gives it), which passes on to the server.
TEST(PryssorNet, BootFilesOnlyTheServerReads) {
    // A pipe gives its bytes only once. If the tool read the file for its comparison, nothing
    // would be left for the server to boot from.
    const std::string boot = read_file(EXAMPLES_DIR "/demo.btl");
    for (bool named : {true, false}) {
        TempDir dir;
        write_file(dir.file("commands.script"), "terminate\n");
        write_file(dir.file("demo.btl"), boot);
        Options o;
        o.cwd = dir.path();
        o.link = false;
        o.in = Stdin::null;
        // Declared outside the branch, because the writing process has to live until the server
        // has read the pipe.
        std::unique_ptr<Process> writer;
        int fds[2] = {-1, -1};
        std::string file;
        if (named) {
            file = dir.file("boot.fifo");
            ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
            Options w;
            // Opening a named pipe for writing blocks until someone opens it for reading, so this
            // is done by a separate process and not by the test.
            w.args = {"-c", "cat demo.btl > boot.fifo"};
            w.cwd = dir.path();
            w.link = false;
            writer = std::make_unique<Process>("/bin/sh", w);
        } else {
            ASSERT_EQ(pipe(fds), 0);
            // The 81 bytes fit in the pipe's buffer, so the write finishes although nobody reads
            // yet.
            ASSERT_EQ(write(fds[1], boot.data(), boot.size()), (ssize_t)boot.size());
            // With no writer left the server meets the end of the file after the 81 bytes; an open
            // end here would keep it waiting for more.
            close(fds[1]);
            // The descriptor keeps its number in the tool and, through it, in the server, so the
            // path /dev/fd/N names the same pipe there.
            o.pass_fds = {fds[0]};
            file = "/dev/fd/" + std::to_string(fds[0]);
        }
        o.args = {"--timeout", "10", "-s", "commands.script", HOXTER_PATH, "-:b", file};
        Process tool(PRYSSOR_NET_PATH, o);
        Exit e = tool.wait();
        if (fds[0] >= 0) close(fds[0]);
        EXPECT_EQ(e.code, 0) << e.err;
        // The length and the CRC are still given, because they are taken from what came over the
        // link. Only the comparison is missing, and the line says why.
        EXPECT_EQ(lines_of(e.out),
                  (Lines{"control: reset 1", "control: reset 0",
                         "boot: 81 bytes, crc32 0x364DE771, not compared: " + file +
                             " is a pipe, which the server reads, not pryssor-net",
                         "terminate -> result=0 (success)", "hoxter: exit status 0"}))
            << e.err;
    }
}

// Both settings listen before either connection is taken: a server that
// connects to the link and then to its control channel finds both.
TEST(PryssorNet, BothListenersBeforeEither) {
    TempDir dir;
    write_file(dir.file("commands.script"), "port_read 0x300\nterminate\n");
    // A tool that took the link's connection before it listened for the control channel would
    // leave the second path without a listener, and the wait below would run out.
    std::string link = dir.file("link.sock"), control = dir.file("control.sock");
    Options o;
    o.args = {"--timeout", "10", "-s", "commands.script", "--link", "unix-listen:" + link, "--control",
              "unix-listen:" + control};
    o.cwd = dir.path();
    o.link = false;
    o.in = Stdin::null;
    Process tool(PRYSSOR_NET_PATH, o);
    auto both = [&] { return listening_on(link) && listening_on(control); };
    for (int i = 0; i < 1000 && !both(); i++) usleep(10000);
    ASSERT_TRUE(both()) << "both listen before either is taken";
    Options so;
    // The server is started only now and connects to both paths. It has no boot file, so no
    // control lines appear before the replies.
    so.cwd = dir.path();
    so.link = false;
    so.env = {{"PRYSSOR_LINK", "unix:" + link}, {"PRYSSOR_LINK_CONTROL", "unix:" + control}};
    Process server(HOXTER_PATH, so);
    Exit s = server.wait();
    Exit t = tool.wait();
    EXPECT_EQ(s.code, 0) << s.err;
    EXPECT_EQ(t.code, 0) << t.err;
    EXPECT_EQ(lines_of(t.out), (Lines{"port_read 0x300 -> value=255, result=0 (success)",
                                      "terminate -> result=0 (success)"}));
    // The tool made these socket files by listening and takes them away itself at a normal end;
    // the next test looks at the end by a signal.
    EXPECT_FALSE(file_exists(link)) << "removed at the tool's end";
    EXPECT_FALSE(file_exists(control));
}

// On a terminal the tool says where it waits, the port a tcp-listen:0 got
// too; its socket file goes with it, also when a signal ends it.
TEST(PryssorNet, SaysWhereItWaitsAndLeavesNoSocket) {
    // One case has a control channel on a port that the system chooses, and the others only the
    // link. Each is ended by a different signal, since each of them needs the file removed.
    struct {
        std::string control;  // empty: none
        int sig;
    } cases[] = {{"tcp-listen:127.0.0.1:0", SIGTERM}, {"", SIGHUP}, {"", SIGINT}};
    for (auto &c : cases) {
        TempDir dir;
        std::string link = dir.file("link.sock");
        Options o;
        o.args = {"--link", "unix-listen:" + link};
        if (!c.control.empty()) o.args.insert(o.args.end(), {"--control", c.control});
        o.link = false;
        o.in = Stdin::pty;
        o.out = Sink::pty;
        o.err = Sink::pty;
        Process tool(PRYSSOR_NET_PATH, o);
        // Once this line has come, the tool is waiting and its socket file exists, so the signal
        // below arrives at a known point.
        std::string line = tool.read_until(Stream::pty, "\r\n");
        std::string expected = "pryssor-net: waiting for the server on " + link;
        // The text ends before the port number, which is not known beforehand. The number is read
        // from the line and the line is then rebuilt with it, so that anything after the port
        // would show.
        if (!c.control.empty()) expected += " and its control channel on 127.0.0.1:";
        ASSERT_EQ(line.substr(0, expected.size()), expected) << line;
        if (!c.control.empty()) {
            int port = atoi(line.c_str() + expected.size());
            EXPECT_GT(port, 0) << line;
            EXPECT_EQ(line, expected + std::to_string(port) + "\r\n");
        } else {
            EXPECT_EQ(line, expected + "\r\n");
        }
        EXPECT_TRUE(file_exists(link));
        tool.signal(c.sig);
        Exit e = tool.wait();
        // The tool must be seen to die of the signal itself and not leave with an exit code, so
        // that a shell or a parent process can tell how it ended.
        EXPECT_EQ(e.signal, c.sig) << e.describe();
        EXPECT_FALSE(file_exists(link)) << "after signal " << c.sig;
    }
}

// At the prompt Ctrl-C cancels the line being typed and the server goes on;
// after a stop the prompt comes back with the line so far.
TEST(PryssorNet, CtrlCAtThePromptCancelsTheLine) {
    TempDir dir;
    std::unique_ptr<Process> tool = at_the_prompt(dir);
    Process &p = *tool;
    // Typed without Enter. The echo is awaited next, so that Ctrl-C surely comes when the text is
    // already on the line.
    p.type("set_result 9");
    p.read_until(Stream::pty, "set_result 9");
    p.type("\x03");
    // A fresh prompt follows, and the server is still there: port_read is answered below. On a
    // terminal in its usual mode Ctrl-C would send an interrupt to both programs.
    EXPECT_EQ(p.read_until(Stream::pty, "> "), "^C\r\n> ");
    p.type("port_read 0x300\r");
    std::string reply = p.read_until(Stream::pty, "\r\n> ");
    EXPECT_NE(reply.find("port_read 0x300 -> value=255, result=0 (success)\r\n> "), std::string::npos) << reply;
    p.type("set_resu");
    p.read_until(Stream::pty, "set_resu");
    // SIGSTOP cannot be caught, so the tool has no chance to prepare. The state is awaited before
    // SIGCONT, since going on too early would test nothing.
    p.signal(SIGSTOP);
    for (int i = 0; i < 1000 && process_state(p.pid()) != 'T'; i++) usleep(1000);
    ASSERT_EQ(process_state(p.pid()), 'T');
    p.signal(SIGCONT);
    EXPECT_NE(p.read_until(Stream::pty, "> set_resu").find("> set_resu"), std::string::npos);
    // Completes the "set_resu" typed before the stop. The reply to set_result 4 shows that the
    // tool had kept the line and not merely drawn it again.
    p.type("lt 4\r");
    std::string set = p.read_until(Stream::pty, "\r\n> ");
    EXPECT_NE(set.find("set_result 4 -> result=0 (success)\r\n"), std::string::npos) << set;
    p.type("quit\r");
    p.read_until(Stream::pty, "hoxter: exit status 4\r\n");
    // 4 and not 9, the value on the line that Ctrl-C cancelled.
    EXPECT_EQ(p.wait().code, 4) << "the cancelled line was not sent";
}

// The processes whose parent is `pid`.
std::vector<int> children_of(int pid) {
    // The kernel lists here the children started by the process's main thread, as numbers
    // separated by blanks. If the file cannot be opened the result is empty.
    std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<int> kids;
    for (int k; f >> k;) kids.push_back(k);
    return kids;
}

// A server killed outright while a script runs cannot give the terminal its
// mode back: the tool does, every field as it was.
TEST(PryssorNet, TheTerminalModeComesBackAfterAKilledServer) {
    // This pair of terminals is opened only to learn the settings a new one has. It is closed
    // again, and the settings are given to the terminal the tool runs on, so the mode to return to
    // is known exactly.
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios start;
    ASSERT_EQ(tcgetattr(slave, &start), 0);
    close(master);
    close(slave);
    TempDir dir;
    write_file(dir.file("commands.script"), "read_key_wait\nterminate\n");
    Options o;
    o.args = {"--timeout", "10", "-s", "commands.script", HOXTER_PATH};
    o.cwd = dir.path();
    o.link = false;
    o.in = Stdin::pty;
    o.out = Sink::pty;
    o.err = Sink::pty;
    o.terminal = start;
    Process tool(PRYSSOR_NET_PATH, o);
    // Waits until the server has changed the terminal for read_key_wait. Killed before that, it
    // would have left nothing to restore, and the test would pass without showing anything.
    tool.await_terminal(false);  // the server's keyboard mode
    std::vector<int> servers = children_of(tool.pid());
    // The tool's only child must be the server, since the signal goes to whichever process is
    // first in the list.
    ASSERT_EQ(servers.size(), 1u);
    ASSERT_EQ(kill(servers[0], SIGKILL), 0);
    Exit e = tool.wait();
    // A server ended by a signal is told as 128 plus its number, as shells do: SIGKILL is 9, which
    // makes 137.
    EXPECT_EQ(e.code, 128 + SIGKILL) << tool.output(Stream::pty);
    // Read after the tool has ended, and compared field by field so that a failure names the
    // setting that was not restored.
    termios end = tool.terminal_attributes();
    EXPECT_EQ(end.c_iflag, start.c_iflag);
    EXPECT_EQ(end.c_oflag, start.c_oflag);
    EXPECT_EQ(end.c_cflag, start.c_cflag);
    EXPECT_EQ(end.c_lflag, start.c_lflag);
    for (int i = 0; i < NCCS; i++) EXPECT_EQ(end.c_cc[i], start.c_cc[i]) << "c_cc[" << i << "]";
}
