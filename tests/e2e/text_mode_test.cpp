// Text mode (access method 1) on both servers: a file from a DOS disk reads
// as DOS's text mode read it, CR LF as LF and ending at a Ctrl-Z, while one
// holding neither reads unchanged; positions stay byte offsets; writes keep
// LF unless PRYSSOR_TEXT=dos asks for CR LF.  Binary mode beside it moves
// the bytes as they are.
#include "both_servers.h"
#include "stream_requests.h"

#include <gtest/gtest.h>

using namespace netside;
using namespace streams;
using namespace servers;

namespace {

// The directory is declared before the process because the process starts in it. Members are built
// in this order and destroyed in reverse, so the directory outlasts the server.
struct text_server {
    TempDir dir;
    Process p;
    explicit text_server(const program &prog, const char *text_setting = nullptr, Options o = {})
        : p(prog.path, with(o, dir, text_setting)) {}
    // Static because it runs while p is still being built. A null setting adds no PRYSSOR_TEXT to
    // the options, which stands for the unset case.
    static Options with(Options o, const TempDir &dir, const char *text_setting) {
        o.cwd = dir.path();
        if (text_setting != nullptr) o.env.push_back({"PRYSSOR_TEXT", std::string(text_setting)});
        return o;
    }
};

// The replies of reading `file` (holding `bytes`) with these lengths.
std::vector<Data> reads(Link &l, const TempDir &dir, const std::string &bytes, int access,
                        std::initializer_list<int> lengths) {
    write_file(dir.file("f"), bytes);
    EXPECT_EQ(open_file(l, "f", access, input, old_file), (Reply{0, 0}));
    std::vector<Data> got;
    for (int n : lengths) got.push_back(read_block(l, 0, n));
    // The close frees identifier 0, which the next call on the same server expects to get again.
    EXPECT_EQ(close_stream(l, 0), 0);
    return got;
}

}  // namespace

TEST(TextMode, ReadsAsDosRead) {
    const std::string dos_file = "line1\r\nline2\r\n\x1A";
    // Both modes get the same lengths, and each Data is the answer to one read. A length counts
    // the characters handed out: 4 of "abc\r\ndef" uses five file bytes in text mode and gives
    // "abc\n", but gives "abc\r" in binary. In CR CR LF only the second CR goes, as the first has
    // no LF after it. The literal is split before "after" because its "a" would otherwise be read
    // as part of the \x1A escape.
    struct { const char *what; std::string bytes; std::initializer_list<int> lengths; std::vector<Data> text, binary; } cases[] = {
        {"a DOS file", dos_file, {100},
         {{"line1\nline2\n", 1}}, {{dos_file, 1}}},
        {"a Linux file with a CR alone", "a\nb\rc\n", {100},
         {{"a\nb\rc\n", 1}}, {{"a\nb\rc\n", 1}}},
        {"a CR at the block's edge", "abc\r\ndef", {4, 100},
         {{"abc\n", 0}, {"def", 1}}, {{"abc\r", 0}, {"\ndef", 1}}},
        {"a CR ending the block's bytes", "abc\r\ndef", {3, 1, 100},
         {{"abc", 0}, {"\n", 0}, {"def", 1}}, {{"abc", 0}, {"\r", 0}, {"\ndef", 1}}},
        {"CR CR LF", "ab\r\r\ncd", {3, 100},
         {{"ab\r", 0}, {"\ncd", 1}}, {{"ab\r", 0}, {"\r\ncd", 1}}},
        {"a CR last in the file", "ab\r", {100},
         {{"ab\r", 1}}, {{"ab\r", 1}}},
        {"a read filled across line ends", "a\r\nb\r\nc\r\nd", {4, 100},
         {{"a\nb\n", 0}, {"c\nd", 1}}, {{"a\r\nb", 0}, {"\r\nc\r\nd", 1}}},
        {"a Ctrl-Z mid-file ends the data", "before\x1A" "after", {100, 100},
         {{"before", 1}, {"", 1}}, {{"before\x1A" "after", 1}, {"", 1}}},
        {"a Ctrl-Z exactly after a full block", "abcd\x1Arest", {4, 100},
         {{"abcd", 0}, {"", 1}}, {{"abcd", 0}, {"\x1Arest", 1}}},
    };
    for (const program *prog : both) {
        text_server s(*prog);
        for (auto &c : cases) {
            EXPECT_EQ(reads(s.p.link, s.dir, c.bytes, text, c.lengths), c.text) << prog->name << ": " << c.what;
            EXPECT_EQ(reads(s.p.link, s.dir, c.bytes, binary, c.lengths), c.binary) << prog->name << ": " << c.what;
        }
        EXPECT_TRUE(quiet_end(finish(s.p))) << prog->name;
    }
}

TEST(TextMode, PositionsStayByteOffsets) {
    for (const program *prog : both) {
        text_server s(*prog);
        Link &l = s.p.link;
        // The offsets are 0 to 2 for "one", 3 and 4 for CR LF, 5 to 7 for "two", 8 for the Ctrl-Z
        // and 9 to 13 for "three": 14 bytes.
        write_file(s.dir.file("f"), "one\r\ntwo\x1A" "three");
        EXPECT_EQ(open_file(l, "f", text, input, old_file), (Reply{0, 0}));
        EXPECT_EQ(stream_length(l, 0), (Reply{14, 0})) << "the host file's bytes";
        // Four characters use up five bytes here, so the next read starts at offset 5.
        EXPECT_EQ(read_block(l, 0, 4), (Data{"one\n", 0}));
        EXPECT_EQ(read_block(l, 0, 100), (Data{"two", 1}));
        EXPECT_EQ(stream_status(l, 0), 1);
        EXPECT_EQ(stream_seek(l, 0, 9), 0) << "past the Ctrl-Z, by its byte offset";
        EXPECT_EQ(read_block(l, 0, 100), (Data{"three", 1}));
        // Offset 5 is the "t" of "two". Counted in the characters a text read gives, it would be
        // 4.
        EXPECT_EQ(stream_seek(l, 0, 5), 0);
        EXPECT_EQ(read_block(l, 0, 2), (Data{"tw", 0}));
        EXPECT_EQ(close_stream(l, 0), 0);
        EXPECT_TRUE(quiet_end(finish(s.p))) << prog->name;
    }
}

TEST(TextMode, WritesKeepLfUnlessDosIsAsked) {
    // The six bytes written hold three LFs, so "dos" makes 6 + 3 = 9 bytes of them in text mode,
    // while binary access keeps six under the same setting.
    struct { const char *setting; int access; std::string file; } cases[] = {
        {nullptr, text, "a\nb\n\nc"},
        {"host", text, "a\nb\n\nc"},
        {"dos", text, "a\r\nb\r\n\r\nc"},
        {"dos", binary, "a\nb\n\nc"},
    };
    for (const program *prog : both)
        for (auto &c : cases) {
            text_server s(*prog, c.setting);
            Link &l = s.p.link;
            std::string context = std::string(prog->name) + ", PRYSSOR_TEXT=" + (c.setting ? c.setting : "(unset)") +
                                  (c.access == text ? ", text" : ", binary");
            EXPECT_EQ(open_file(l, "w", c.access, update, new_file), (Reply{0, 0}));
            // The reply counts the six bytes of the request even where nine go to the file. The
            // length asked next is the file's, so there it is nine.
            EXPECT_EQ(write_block(l, 0, "a\nb\n\nc"), (Reply{6, 0})) << context << ": the bytes the network sent";
            EXPECT_EQ(stream_length(l, 0), (Reply{(int32_t)c.file.size(), 0})) << context;
            EXPECT_EQ(stream_seek(l, 0, 0), 0);
            EXPECT_EQ(read_block(l, 0, 100), (Data{"a\nb\n\nc", 1})) << context << ": read back as written";
            EXPECT_EQ(close_stream(l, 0), 0);
            EXPECT_EQ(read_file(s.dir.file("w")), c.file) << context;
            EXPECT_TRUE(quiet_end(finish(s.p))) << context;
        }
}

TEST(TextMode, StandardStreamsStayAsTheyAre) {
    for (const program *prog : both) {
        Options o;
        o.in = Stdin::file;
        // The input file needs a directory of its own, as it must exist before text_server creates
        // the server's directory and starts the process.
        TempDir in;
        write_file(in.file("input"), "typed\r\n\x1A" "more");
        o.in_file = in.file("input");
        // The setting is "dos" and the stream's access method is text, yet CR LF and Ctrl-Z are
        // read as they are and the LF written gets no CR.
        text_server s(*prog, "dos", o);
        Link &l = s.p.link;
        EXPECT_EQ(open_input(l, 0), (Reply{0, 0}));
        EXPECT_EQ(stream_access(l, 0), (Reply{1, 0})) << "a text stream";
        EXPECT_EQ(read_block(l, 0, 100), (Data{"typed\r\n\x1A" "more", 1})) << prog->name;
        EXPECT_EQ(open_output(l, 0), (Reply{1, 0}));
        EXPECT_EQ(write_block(l, 1, "out\n"), (Reply{4, 0}));
        Exit e = finish(s.p);
        EXPECT_EQ(e.out, "out\n") << prog->name;
    }
}
