// Reading, writing, positioning and asking about streams: host files, the
// command line, pipes and devices, and the I/O errors a user can cause.
#include "both_servers.h"
#include "stream_requests.h"

#include <gtest/gtest.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace netside;
using namespace streams;

namespace {

// Byte i is i*7 + i/251, cut to eight bits. The first term alone repeats after 256 bytes, so a
// block taken from a wrong multiple of 256 would look right. The second term grows by one per 251
// bytes and tells such blocks apart: byte 0 is 0, while byte 512 is 3584 + 2, which leaves 2.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = char((i * 7 + i / 251) & 0xFF);
    return s;
}

}  // namespace

// Every stream command on identifiers that name no stream: 8, with the
// out-values at their initial values.
TEST(Identifiers, NoStreamAnswers8WithPresetValues) {
    TempDir dir;
    write_file(dir.file("f"), "abc");
    Process p(HOXTER_PATH, in_dir(dir));
    // Stream 0 is opened and closed again, so the loop meets an identifier that has been in use as
    // well as ones that were not.
    EXPECT_EQ(open_file(p.link, "f", binary, update, old_file), (Reply{0, 0}));
    EXPECT_EQ(close_stream(p.link, 0), 0);
    // 20 and 22 lie on either side of 21, the command line's stream, and the last two are the
    // limits of a 16-bit integer.
    for (int id : {20, -1, 22, 0, 19, 32767, -32768}) {
        EXPECT_EQ(stream_access(p.link, id), (Reply{-1, 8})) << id;
        EXPECT_EQ(stream_status(p.link, id), 8) << id;
        EXPECT_EQ(stream_file(p.link, id), (Data{"", 8})) << id;
        EXPECT_EQ(stream_length(p.link, id), (Reply{-1, 8})) << id;
        EXPECT_EQ(read_block(p.link, id, 10), (Data{"", 8})) << id;
        EXPECT_EQ(write_block(p.link, id, "xyz"), (Reply{0, 8})) << id;
        EXPECT_EQ(stream_seek(p.link, id, 0), 8) << id;
        EXPECT_EQ(stream_connect(p.link, id), (Reply{-1, 8})) << id;
        EXPECT_EQ(close_stream(p.link, id), 8) << id;
    }
    EXPECT_EQ(finish(p).code, 0);
    // The "xyz" was sent to stream 0 after its close, and its file had been open for update.
    // Unchanged content shows that the write did not reach it.
    EXPECT_EQ(read_file(dir.file("f")), "abc");
}

TEST(CommandLine, ReadStatusLengthAndRewind) {
    Options o;
    o.args = {"abc", "efghi"};  // "abc efghi ": 10 characters
    Process p(HOXTER_PATH, o);
    EXPECT_EQ(open_input(p.link, 1), (Reply{21, 0}));
    EXPECT_EQ(stream_length(p.link, 21), (Reply{10, 0}));
    EXPECT_EQ(stream_status(p.link, 21), 0);
    EXPECT_EQ(read_block(p.link, 21, 4), (Data{"abc ", 0}));
    EXPECT_EQ(stream_length(p.link, 21), (Reply{10, 0})) << "however much was read";
    // Six of the ten characters are left, so a request for eight gets "efghi " and reports the end
    // in the same reply.
    EXPECT_EQ(read_block(p.link, 21, 8), (Data{"efghi ", 1}));
    EXPECT_EQ(stream_status(p.link, 21), 1);
    EXPECT_EQ(read_block(p.link, 21, 8), (Data{"", 1}));
    // The length is checked before the end of the data: at the end, 513 and -1 still answer 6 and
    // not 1.
    EXPECT_EQ(read_block(p.link, 21, 513), (Data{"", 6}));
    EXPECT_EQ(read_block(p.link, 21, -1), (Data{"", 6}));
    // Closing stream 21 does not end it. The status goes back from 1 to 0 and reading starts at
    // the first character again, so the same ten characters arrive a second time.
    EXPECT_EQ(close_stream(p.link, 21, 3), 0);
    EXPECT_EQ(stream_status(p.link, 21), 0);
    EXPECT_EQ(read_block(p.link, 21, 0), (Data{"", 0}));
    EXPECT_EQ(read_block(p.link, 21, 512), (Data{"abc efghi ", 1}));
    EXPECT_EQ(stream_access(p.link, 21), (Reply{text, 0}));
    EXPECT_EQ(stream_file(p.link, 21), (Data{"stdcmd", 0}));
    EXPECT_EQ(stream_connect(p.link, 21), (Reply{4, 0}));
    // The command line can be neither positioned nor written. The write answers 8, as an
    // identifier without a stream does, though 21 can be read.
    EXPECT_EQ(stream_seek(p.link, 21, 0), 10);
    EXPECT_EQ(write_block(p.link, 21, "x"), (Reply{0, 8}));
    EXPECT_EQ(finish(p).code, 0);
}

TEST(CommandLine, EmptyIsAtItsEnd) {
    Process p(HOXTER_PATH);
    // Stream 21 is there without an open before it. With no arguments it holds nothing, so its
    // status is 1 before the first read.
    EXPECT_EQ(stream_status(p.link, 21), 1);
    EXPECT_EQ(stream_length(p.link, 21), (Reply{0, 0}));
    EXPECT_EQ(read_block(p.link, 21, 5), (Data{"", 1}));
    EXPECT_EQ(read_block(p.link, 21, 0), (Data{"", 0}));
    EXPECT_EQ(finish(p).code, 0);
}

TEST(ReadBlock, FileEndsAreReportedWithTheirBytes) {
    // A read answers 1 when it gets fewer bytes than it asked for. The 512-byte file shows the
    // edge: its first read is filled exactly and answers 0, and only the next one, which gets
    // nothing, answers 1.
    struct Step {
        int ask;
        size_t got;
        int32_t result, status_after;
    };
    struct {
        size_t size;
        std::vector<Step> steps;
    } cases[] = {
        {1000, {{512, 512, 0, 0}, {512, 488, 1, 1}}},
        {512, {{512, 512, 0, 0}, {512, 0, 1, 1}}},
        {0, {{0, 0, 0, 0}, {1, 0, 1, 1}}},
        // Status 1 stays; a read of nothing meets no end of file.
        {100, {{0, 0, 0, 0}, {100, 100, 0, 0}, {1, 0, 1, 1}, {0, 0, 0, 1}}},
    };
    for (auto &c : cases) {
        TempDir dir;
        std::string content = pattern(c.size);
        write_file(dir.file("f"), content);
        Process p(HOXTER_PATH, in_dir(dir));
        EXPECT_EQ(open_file(p.link, "f", binary, input, old_file), (Reply{0, 0}));
        // Offset of the next byte expected: 0, 512, then 1000 for the first case. It may equal the
        // content's size, for which substr gives an empty string instead of throwing.
        size_t at = 0;
        for (const Step &s : c.steps) {
            EXPECT_EQ(read_block(p.link, 0, s.ask), (Data{content.substr(at, s.got), s.result}))
                << c.size << " at " << at;
            EXPECT_EQ(stream_status(p.link, 0), s.status_after) << c.size << " at " << at;
            at += s.got;
        }
        EXPECT_EQ(finish(p).code, 0);
    }
}

TEST(ReadBlock, LengthAndDirectionAreChecked) {
    TempDir dir;
    write_file(dir.file("f"), "abc");
    Process p(HOXTER_PATH, in_dir(dir));
    EXPECT_EQ(open_file(p.link, "f", binary, input, old_file), (Reply{0, 0}));
    // Opening with old_file for output keeps what the file holds, which is why the end of the test
    // expects "Zbc" and not "Z".
    EXPECT_EQ(open_file(p.link, "f", binary, output, old_file), (Reply{1, 0}));
    EXPECT_EQ(read_block(p.link, 0, 513), (Data{"", 6}));
    EXPECT_EQ(read_block(p.link, 0, -1), (Data{"", 6}));
    EXPECT_EQ(read_block(p.link, 0, 1), (Data{"a", 0})) << "nothing was read by the refused ones";
    // The direction is checked before the length: otherwise 513 and -5 would answer 6 here.
    for (int length : {1, 513, -5}) EXPECT_EQ(read_block(p.link, 1, length), (Data{"", 8})) << length;
    EXPECT_EQ(write_block(p.link, 0, "x"), (Reply{0, 8}));
    EXPECT_EQ(write_block(p.link, 1, std::string(513, 'x')), (Reply{0, 6}));
    EXPECT_EQ(write_block(p.link, 1, std::string(600, 'x')), (Reply{0, 6}));
    EXPECT_EQ(write_block(p.link, 1, ""), (Reply{0, 0}));
    // "Z" replaces the byte at offset 0, which shows that the two refused blocks and the empty one
    // did not move the position.
    EXPECT_EQ(write_block(p.link, 1, "Z"), (Reply{1, 0}));
    EXPECT_EQ(finish(p).code, 0);
    EXPECT_EQ(read_file(dir.file("f")), "Zbc");
}

TEST(UpdateStream, WritesSeeksAndReadsShareOnePosition) {
    TempDir dir;
    Process p(HOXTER_PATH, in_dir(dir));
    EXPECT_EQ(open_file(p.link, "u", binary, update, new_file), (Reply{0, 0}));
    std::string block = pattern(512);
    EXPECT_EQ(write_block(p.link, 0, block), (Reply{512, 0}));
    // The file now has 512 pattern bytes and ten digits, 522 in all. Digit d sits at offset 512 +
    // d, which the steps below count on.
    EXPECT_EQ(write_block(p.link, 0, "0123456789"), (Reply{10, 0}));
    EXPECT_EQ(stream_seek(p.link, 0, 0), 0);
    EXPECT_EQ(read_block(p.link, 0, 512), (Data{block, 0}));
    // Offset 514 holds "2", so "ab" replaces "23" and leaves the position at 516, in front of
    // "456".
    EXPECT_EQ(stream_seek(p.link, 0, 514), 0);
    EXPECT_EQ(write_block(p.link, 0, "ab"), (Reply{2, 0}));
    // Directly after the write, the read goes on where the write ended.
    EXPECT_EQ(read_block(p.link, 0, 3), (Data{"456", 0}));
    // "XY" replaces "78" at offset 519. One byte is left after it, so the read of ten gets "9" and
    // the result 1, with no seek sent between the write and the read.
    EXPECT_EQ(write_block(p.link, 0, "XY"), (Reply{2, 0}));
    EXPECT_EQ(read_block(p.link, 0, 10), (Data{"9", 1}));
    EXPECT_EQ(stream_seek(p.link, 0, 512), 0);
    EXPECT_EQ(read_block(p.link, 0, 20), (Data{"01ab456XY9", 1}));
    // Writes inside the file replace bytes and insert none, so the length is still 512 + 10.
    EXPECT_EQ(stream_length(p.link, 0), (Reply{522, 0}));
    EXPECT_EQ(finish(p).code, 0);
    EXPECT_EQ(read_file(dir.file("u")), block + "01ab456XY9");
}

TEST(StreamLength, CountsBufferedBytesAndKeepsThePosition) {
    TempDir dir;
    std::string content = pattern(1000);
    write_file(dir.file("in"), content);
    Process p(HOXTER_PATH, in_dir(dir));
    EXPECT_EQ(open_file(p.link, "out", binary, output, new_file), (Reply{0, 0}));
    EXPECT_EQ(write_block(p.link, 0, content.substr(0, 100)), (Reply{100, 0}));
    EXPECT_EQ(stream_length(p.link, 0), (Reply{100, 0}));
    // The test reads the host file itself while the server has it open, so it sees only what the
    // server has already passed on.
    EXPECT_EQ(read_file(dir.file("out")), content.substr(0, 100)) << "in the file when the length is asked";
    EXPECT_EQ(write_block(p.link, 0, "tail"), (Reply{4, 0}));
    EXPECT_EQ(stream_length(p.link, 0), (Reply{104, 0}));
    EXPECT_EQ(open_file(p.link, "in", binary, input, old_file), (Reply{1, 0}));
    EXPECT_EQ(read_block(p.link, 1, 100), (Data{content.substr(0, 100), 0}));
    EXPECT_EQ(stream_length(p.link, 1), (Reply{1000, 0}));
    // This read must go on at offset 100. If finding the length left the position at the end of
    // the file, it would get nothing.
    EXPECT_EQ(read_block(p.link, 1, 100), (Data{content.substr(100, 100), 0}));
    EXPECT_EQ(finish(p).code, 0);
    EXPECT_EQ(read_file(dir.file("out")), content.substr(0, 100) + "tail");
}

TEST(StreamSeek, OffsetsAreWholeAndNeverNegative) {
    TempDir dir;
    std::string content = pattern(100000);
    write_file(dir.file("f"), content);
    Process p(HOXTER_PATH, in_dir(dir));
    EXPECT_EQ(open_file(p.link, "f", binary, input, old_file), (Reply{0, 0}));
    EXPECT_EQ(stream_seek(p.link, 0, -1), 105);
    EXPECT_EQ(stream_seek(p.link, 0, -70000), 105);
    // The first four bytes show that the refused seeks left the position at 0.
    EXPECT_EQ(read_block(p.link, 0, 4), (Data{content.substr(0, 4), 0}));
    // Cut to 16 bits, 70000 would become 70000 - 65536 = 4464. The pattern's byte is 38 at offset
    // 70000 and 33 at 4464, so the next read would show the difference.
    EXPECT_EQ(stream_seek(p.link, 0, 70000), 0) << "an offset wider than 16 bits";
    EXPECT_EQ(read_block(p.link, 0, 512), (Data{content.substr(70000, 512), 0}));
    // A seek past the end is accepted, here to twice the file's length. It is the read after it
    // that reports the end.
    EXPECT_EQ(stream_seek(p.link, 0, 200000), 0);
    EXPECT_EQ(read_block(p.link, 0, 10), (Data{"", 1}));
    // A seek clears the end of file of the stream, not its status.
    EXPECT_EQ(stream_seek(p.link, 0, 99998), 0);
    // The last two bytes fill the request exactly, so the result is 0, while the status keeps the
    // 1 of the earlier read.
    EXPECT_EQ(read_block(p.link, 0, 2), (Data{content.substr(99998), 0}));
    EXPECT_EQ(stream_status(p.link, 0), 1);
    EXPECT_EQ(stream_length(p.link, 0), (Reply{100000, 0}));
    EXPECT_EQ(finish(p).code, 0);
}

TEST(StreamConnect, WhatEachKindOfStreamAnswers) {
    TempDir dir;
    write_file(dir.file("f"), "in");
    Options o = in_dir(dir);
    o.in = Stdin::file;
    o.in_file = dir.file("f");
    Process p(HOXTER_PATH, o);
    EXPECT_EQ(open_file(p.link, "f", binary, input, old_file), (Reply{0, 0}));
    EXPECT_EQ(open_temp(p.link), (Reply{1, 0}));
    EXPECT_EQ(open_file(p.link, "/dev/null", binary, update, old_file), (Reply{2, 0}));
    EXPECT_EQ(open_input(p.link, 0), (Reply{3, 0}));   // a file
    EXPECT_EQ(open_output(p.link, 0), (Reply{4, 0}));  // a pipe
    // The answer depends on what is behind the stream: 2 for a file, 3 for a temporary one, 4 for
    // the command line, and -1 with the result 99 for a device or a pipe. Standard input answers 2
    // only because it comes from a file in this run.
    EXPECT_EQ(stream_connect(p.link, 0), (Reply{2, 0}));
    EXPECT_EQ(stream_connect(p.link, 1), (Reply{3, 0}));
    EXPECT_EQ(stream_connect(p.link, 2), (Reply{-1, 99})) << "a device opened by name";
    EXPECT_EQ(stream_connect(p.link, 3), (Reply{2, 0})) << "standard input from a file";
    EXPECT_EQ(stream_connect(p.link, 4), (Reply{-1, 99})) << "standard output into a pipe";
    EXPECT_EQ(stream_connect(p.link, 21), (Reply{4, 0}));
    // /dev/null is no terminal, so it is read and written as a file.
    EXPECT_EQ(write_block(p.link, 2, "gone"), (Reply{4, 0}));
    // /dev/null accepts what is written and has nothing to read, so "gone" does not come back.
    EXPECT_EQ(read_block(p.link, 2, 10), (Data{"", 1}));
    EXPECT_EQ(read_block(p.link, 3, 10), (Data{"in", 1}));
    EXPECT_EQ(finish(p).code, 0);
}

// Standard streams on pipes have no position: a seek cannot be carried out
// and says so.
TEST(Pipes, ReadAsTheyComeAndCannotBePositioned) {
    Process p(HOXTER_PATH);
    EXPECT_EQ(open_input(p.link, 0), (Reply{0, 0}));
    EXPECT_EQ(open_output(p.link, 0), (Reply{1, 0}));
    p.write_stdin("piped text");
    // A pipe reports its end only once its writing side is closed. Without this the read of 100,
    // with four bytes left, could not answer 1.
    p.close_stdin();
    EXPECT_EQ(read_block(p.link, 0, 6), (Data{"piped ", 0}));
    EXPECT_EQ(read_block(p.link, 0, 100), (Data{"text", 1}));
    EXPECT_EQ(stream_seek(p.link, 0, 0), 99);
    EXPECT_EQ(stream_seek(p.link, 1, 0), 99);
    EXPECT_EQ(stream_status(p.link, 1), 0) << "the stream itself has met no error";
    EXPECT_EQ(stream_length(p.link, 1), (Reply{-1, 99}));
    EXPECT_EQ(write_block(p.link, 1, "still fine"), (Reply{10, 0}));
    Exit e = finish(p);
    EXPECT_EQ(e.out, "still fine");
}

TEST(IoErrors, FullDeviceAnswers99AndTheStreamKeepsMinus416) {
    Process p(HOXTER_PATH);
    // /dev/full is a Linux device that opens normally and fails each write for lack of space. Two
    // streams on it show that the error belongs to the stream that met it.
    EXPECT_EQ(open_file(p.link, "/dev/full", binary, output, old_file), (Reply{0, 0}));
    EXPECT_EQ(open_file(p.link, "/dev/full", binary, output, old_file), (Reply{1, 0}));
    // Each block is passed on before its reply, so the first one fails.
    EXPECT_EQ(write_block(p.link, 0, pattern(512)), (Reply{0, 99}));
    EXPECT_EQ(stream_status(p.link, 0), -416);
    EXPECT_EQ(write_block(p.link, 0, "x").result, 99) << "the error stays";
    EXPECT_EQ(stream_seek(p.link, 0, 0), 0) << "the device can be positioned";
    EXPECT_EQ(write_block(p.link, 0, "x").result, 99) << "a seek does not clear the error";
    EXPECT_EQ(stream_status(p.link, 0), -416);
    EXPECT_EQ(stream_status(p.link, 1), 0) << "the other stream has written nothing";
    EXPECT_EQ(write_block(p.link, 1, "abc"), (Reply{0, 99}));
    EXPECT_EQ(stream_status(p.link, 1), -416);
    close_stream(p.link, 1);
    EXPECT_EQ(stream_status(p.link, 1), 8) << "closed";
    // Stream 0 is still open with its error at this point, and the server's status is 0 all the
    // same.
    EXPECT_EQ(finish(p).code, 0);
}

TEST(IoErrors, ADirectoryIsNotOpenedAsAFile) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    Process p(HOXTER_PATH, in_dir(dir));
    // Linux lets a program open a directory for reading and fails only the read, so input is the
    // mode in which such an open could seem to succeed.
    for (const char *name : {".", "sub"})
        for (int mode : {input, output, update})
            EXPECT_EQ(open_file(p.link, name, binary, mode, old_file), (Reply{0, 99})) << name << " " << mode;
    EXPECT_EQ(stream_status(p.link, 0), 8) << "no stream was opened";
    EXPECT_EQ(finish(p).code, 0);
}

// Blocks of every length, one byte included (its slice carries two), are in
// the file exactly as acknowledged once the server has ended.
TEST(WriteBlock, EveryAcknowledgedByteIsKept) {
    TempDir dir;
    std::string content = pattern(20000);
    Process p(HOXTER_PATH, in_dir(dir));
    EXPECT_EQ(open_file(p.link, "out", binary, output, new_file), (Reply{0, 0}));
    size_t at = 0;
    // These lengths add up to 1327 bytes. The other 18673 go out below as 36 full blocks and one
    // of 241. A padding byte that reached the file would shift all the bytes after it and fail the
    // comparison at the end.
    for (int n : {1, 0, 512, 2, 511, 1, 300}) {
        EXPECT_EQ(write_block(p.link, 0, content.substr(at, n)), (Reply{n, 0})) << n;
        at += n;
    }
    while (at < content.size()) {
        size_t n = std::min<size_t>(512, content.size() - at);
        EXPECT_EQ(write_block(p.link, 0, content.substr(at, n)), (Reply{int32_t(n), 0}));
        at += n;
    }
    EXPECT_EQ(finish(p).code, 0);
    EXPECT_EQ(read_file(dir.file("out")), content);
}

// A read that met the end of a file clears that end before it reads again,
// so bytes that another program has added since are read on.
TEST(ReadBlock, AFileThatGrowsIsReadOn) {
    TempDir dir;
    std::string content = pattern(900);
    write_file(dir.file("grows"), content.substr(0, 700));
    Process p(HOXTER_PATH, in_dir(dir));
    EXPECT_EQ(open_file(p.link, "grows", binary, input, old_file), (Reply{0, 0}));
    EXPECT_EQ(read_block(p.link, 0, 512), (Data{content.substr(0, 512), 0}));
    EXPECT_EQ(read_block(p.link, 0, 512), (Data{content.substr(512, 188), 1}));
    EXPECT_EQ(read_block(p.link, 0, 512), (Data{"", 1}));
    // The test adds the bytes from its own process, and fclose hands them to the host before the
    // next read is sent. The stream goes on at offset 700 without a seek.
    FILE *f = fopen(dir.file("grows").c_str(), "ab");
    fwrite(content.data() + 700, 1, 200, f);
    fclose(f);
    EXPECT_EQ(read_block(p.link, 0, 150), (Data{content.substr(700, 150), 0}));
    // 850 + 150 passes the new end at 900, so 50 bytes come with the result 1.
    EXPECT_EQ(read_block(p.link, 0, 150), (Data{content.substr(850, 50), 1}));
    EXPECT_EQ(finish(p).code, 0);
}

// A read answers what the file holds when it runs, on both servers: what
// another stream wrote and was told is written, what the host changed or
// cut meanwhile.  Each case: the file's first content, then its steps.
struct read_through_case {
    const char *what;
    const char *content;  // nullptr: no file before the run
    // The steps return nothing, so a failing ASSERT leaves only the steps: the test still ends the
    // server and goes on with the next case.
    std::function<void(Process &, const TempDir &, const std::string &context)> steps;
};

const read_through_case read_through_cases[] = {
    {"another stream's write over bytes already read past", "AAAAAAAAAAAA",
     [](Process &p, const TempDir &, const std::string &context) {
         ASSERT_EQ(open_file(p.link, "f", binary, input, old_file), (Reply{0, 0})) << context;
         ASSERT_EQ(open_file(p.link, "f", binary, update, old_file), (Reply{1, 0})) << context;
         EXPECT_EQ(read_block(p.link, 0, 4), (Data{"AAAA", 0})) << context;
         // The reader has taken four of twelve bytes when the writer replaces the other eight.
         // Bytes kept from an earlier, larger read of the file would come back as "A".
         EXPECT_EQ(stream_seek(p.link, 1, 4), 0) << context;
         EXPECT_EQ(write_block(p.link, 1, "ZZZZZZZZ"), (Reply{8, 0})) << context;
         EXPECT_EQ(read_block(p.link, 0, 8), (Data{"ZZZZZZZZ", 0})) << context;
     }},
    {"a file emptied by another stream", nullptr,
     [](Process &p, const TempDir &, const std::string &context) {
         ASSERT_EQ(open_file(p.link, "f", binary, update, new_file), (Reply{0, 0})) << context;
         EXPECT_EQ(write_block(p.link, 0, "0123456789"), (Reply{10, 0})) << context;
         EXPECT_EQ(stream_seek(p.link, 0, 0), 0) << context;
         EXPECT_EQ(read_block(p.link, 0, 3), (Data{"012", 0})) << context;
         // new_file empties the file while stream 0 stands at offset 3 in it. Stream 0 must then
         // see the length 0, and nothing to read even from the start.
         ASSERT_EQ(open_file(p.link, "f", binary, output, new_file), (Reply{1, 0})) << context;
         EXPECT_EQ(stream_length(p.link, 0), (Reply{0, 0})) << context;
         EXPECT_EQ(stream_seek(p.link, 0, 0), 0) << context;
         EXPECT_EQ(read_block(p.link, 0, 5), (Data{"", 1})) << context;
     }},
    {"a file emptied from outside", "0123456789",
     [](Process &p, const TempDir &dir, const std::string &context) {
         ASSERT_EQ(open_file(p.link, "f", binary, input, old_file), (Reply{0, 0})) << context;
         EXPECT_EQ(read_block(p.link, 0, 3), (Data{"012", 0})) << context;
         // Offset 3 is now past the end. The read must not answer "34567" from bytes fetched
         // earlier, nor "01234" after the seek to 0.
         ASSERT_EQ(truncate(dir.file("f").c_str(), 0), 0) << context;
         EXPECT_EQ(read_block(p.link, 0, 5), (Data{"", 1})) << context;
         EXPECT_EQ(stream_seek(p.link, 0, 0), 0) << context;
         EXPECT_EQ(read_block(p.link, 0, 5), (Data{"", 1})) << context;
     }},
    {"a file changed in place from outside", "abcdefgh",
     [](Process &p, const TempDir &dir, const std::string &context) {
         ASSERT_EQ(open_file(p.link, "f", binary, input, old_file), (Reply{0, 0})) << context;
         EXPECT_EQ(read_block(p.link, 0, 4), (Data{"abcd", 0})) << context;
         // The length stays eight, so only the bytes themselves can show that the file has
         // changed.
         write_file(dir.file("f"), "abcdWXYZ");
         EXPECT_EQ(read_block(p.link, 0, 4), (Data{"WXYZ", 0})) << context;
     }},
    {"a file grown from outside", "abcd",
     [](Process &p, const TempDir &dir, const std::string &context) {
         ASSERT_EQ(open_file(p.link, "f", binary, input, old_file), (Reply{0, 0})) << context;
         // The stream meets the end at offset 4. After the file has grown, the length is found
         // anew and reading goes on with "efgh", without a seek.
         EXPECT_EQ(read_block(p.link, 0, 8), (Data{"abcd", 1})) << context;
         write_file(dir.file("f"), "abcdefgh");
         EXPECT_EQ(stream_length(p.link, 0), (Reply{8, 0})) << context;
         EXPECT_EQ(read_block(p.link, 0, 8), (Data{"efgh", 1})) << context;
     }},
};

TEST(ReadBlock, AnswersWhatTheFileHoldsWhenItRuns) {
    for (const servers::program *prog : servers::both)
        for (const read_through_case &c : read_through_cases) {
            std::string context = std::string(prog->name) + ", " + c.what;
            TempDir dir;
            // A null content leaves the file out, so the steps create it themselves. An empty
            // string would write an empty file instead.
            if (c.content) write_file(dir.file("f"), c.content);
            Process p(prog->path, in_dir(dir));
            c.steps(p, dir, context);
            EXPECT_EQ(finish(p).code, 0) << context;
        }
}
