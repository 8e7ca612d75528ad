// Opening and closing streams as the network meets them: host files,
// temporary files, the standard streams and the command line, the full
// table, and every way out of the server closing what is open.
#include "both_servers.h"
#include "stream_requests.h"

#include <gtest/gtest.h>
#include <thread>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace netside;
using namespace streams;

// The rows put a wrong value in one argument and often in the later ones too, and the code that
// comes back belongs to the first wrong one: 2 for the name length, 3 for access, 4 for mode, 5
// for exist. In {10, 2, 5, 2, 3} access, mode and exist are all out of range, and 3 wins. The
// index in the reply is -1, since no entry was tried.
TEST(OpenFile, ArgumentsAreCheckedInOrderAndNothingIsDone) {
    struct {
        size_t name_length;
        int access, mode, exist, result;
    } cases[] = {
        {129, 2, 5, 2, 2}, {600, 0, 0, 0, 2},  // the length as sent decides
        {10, 2, 5, 2, 3},  {10, -1, 1, 1, 3},
        {10, 1, 3, 2, 4},  {10, 0, -1, 1, 4},
        {10, 0, 1, 2, 5},  {10, 0, 2, -1, 5},
    };
    // A new directory and server for each row, so that index 0 is free at the start and a file
    // left by one row cannot hide a fault in the next.
    for (auto &c : cases) {
        TempDir dir;
        Process p(HOXTER_PATH, in_dir(dir));
        std::string name(c.name_length, 'n');
        EXPECT_EQ(open_file(p.link, name, c.access, c.mode, c.exist), (Reply{-1, c.result}))
            << c.name_length << " " << c.access << " " << c.mode << " " << c.exist;
        EXPECT_EQ(stream_status(p.link, 0), 8) << "no entry was taken";
        EXPECT_EQ(finish(p).code, 0);
        // A name cut down to the 128 characters allowed must not have been created either; for the
        // 10-character names substr gives the whole name.
        EXPECT_FALSE(file_exists(dir.file(name.substr(0, 128)))) << "nothing created";
    }
}

// The accepting side of the length limit: 128 passes here, while 129 is answered with 2 in the
// test above.
TEST(OpenFile, NameOf128CharactersIsTheLongest) {
    TempDir dir;
    Process p(HOXTER_PATH, in_dir(dir));
    std::string name(128, 'a');
    EXPECT_EQ(open_file(p.link, name, binary, output, new_file), (Reply{0, 0}));
    EXPECT_EQ(stream_file(p.link, 0), (Data{name, 0}));
    EXPECT_EQ(write_block(p.link, 0, "long"), (Reply{4, 0}));
    // The file is read only after the server has exited, so the check does not depend on when a
    // write reaches the disk.
    EXPECT_EQ(finish(p).code, 0);
    EXPECT_EQ(read_file(dir.file(name)), "long");
}

// A refused open differs from a bad argument: the reply carries the index that would have been
// used, with 99, where a bad argument gives -1.
TEST(OpenFile, RefusedOpenAnswers99WithTheIndexTried) {
    TempDir dir;
    write_file(dir.file("a"), "A");
    Process p(HOXTER_PATH, in_dir(dir));
    EXPECT_EQ(open_file(p.link, "a", binary, input, old_file), (Reply{0, 0}));
    EXPECT_EQ(open_file(p.link, "a", binary, input, old_file), (Reply{1, 0}));
    EXPECT_EQ(open_file(p.link, "a", binary, input, old_file), (Reply{2, 0}));
    // Makes a hole below the highest index in use, so that the replies tell the lowest free entry
    // (1) from the next one after the last (3).
    EXPECT_EQ(close_stream(p.link, 1), 0);
    // Entries 0 and 2 in use: the lowest free one, 1, is tried each time.
    struct { int mode, exist; } refused[] = {{input, old_file}, {input, new_file},
                                             {output, old_file}, {update, old_file}};
    // These are the combinations that need the file to be there already. Output or update with
    // new_file would create it, so they are left out, and the check after the exit can demand that
    // "missing" still does not exist.
    for (auto &r : refused) {
        EXPECT_EQ(open_file(p.link, "missing", text, r.mode, r.exist), (Reply{1, 99}))
            << r.mode << " " << r.exist;
        EXPECT_EQ(stream_status(p.link, 1), 8) << "the entry stays free";
    }
    EXPECT_EQ(open_file(p.link, "", binary, input, old_file), (Reply{1, 99}));
    // The same entry can be used after the refusals, which shows that they left nothing behind in
    // it.
    EXPECT_EQ(open_file(p.link, "a", binary, input, old_file), (Reply{1, 0}));
    // Ten bytes are asked for and the file holds one: the byte comes back together with result 1,
    // the end of data, in a single reply.
    EXPECT_EQ(read_block(p.link, 1, 10), (Data{"A", 1}));
    EXPECT_EQ(finish(p).code, 0);
    EXPECT_FALSE(file_exists(dir.file("missing")));
}

// The same two bytes are written at the start of a six-byte file in each row. With old_file the
// tail "cdef" survives; with new_file only "XY" is left.
TEST(OpenFile, ModeStringsOnAnExistingFile) {
    struct {
        int mode, exist;
        std::string after;  // the file once "XY" is written at its start
    } cases[] = {
        {output, old_file, "XYcdef"},  // written over from the beginning
        {output, new_file, "XY"},      // emptied first
        {update, old_file, "XYcdef"},
        {update, new_file, "XY"},
    };
    for (auto &c : cases) {
        TempDir dir;
        write_file(dir.file("f"), "abcdef");
        Process p(HOXTER_PATH, in_dir(dir));
        EXPECT_EQ(open_file(p.link, "f", text, c.mode, c.exist), (Reply{0, 0}));
        // Asked before the write, so it shows that new_file empties the file at the open itself:
        // length 0, against 6 for old_file.
        EXPECT_EQ(stream_length(p.link, 0), (Reply{c.exist == new_file ? 0 : 6, 0}));
        EXPECT_EQ(write_block(p.link, 0, "XY"), (Reply{2, 0}));
        EXPECT_EQ(stream_access(p.link, 0), (Reply{text, 0}));
        EXPECT_EQ(finish(p).code, 0);
        EXPECT_EQ(read_file(dir.file("f")), c.after) << c.mode << " " << c.exist;
    }
}

TEST(OpenTemp, NamesFollowOneAnotherAndDisappearWhenClosed) {
    TempDir dir;
    Process p(HOXTER_PATH, in_dir(dir));
    // Access is the first thing that can be wrong here, and it gets the same code 3 as in
    // open_file. Neither refusal uses up a name: the first good open still gets hxsAA.AAA.
    EXPECT_EQ(open_temp(p.link, 2), (Reply{-1, 3}));
    EXPECT_EQ(open_temp(p.link, -1), (Reply{-1, 3}));
    EXPECT_EQ(open_temp(p.link, binary), (Reply{0, 0}));
    EXPECT_EQ(open_temp(p.link, text), (Reply{1, 0}));
    EXPECT_EQ(stream_file(p.link, 0), (Data{"hxsAA.AAA", 0}));
    EXPECT_EQ(stream_file(p.link, 1), (Data{"hxsAA.AAB", 0}));
    EXPECT_EQ(stream_access(p.link, 1), (Reply{text, 0}));
    EXPECT_EQ(stream_connect(p.link, 0), (Reply{3, 0}));
    EXPECT_TRUE(file_exists(dir.file("hxsAA.AAA")));
    EXPECT_TRUE(file_exists(dir.file("hxsAA.AAB")));
    // Whatever the close mode, a temporary file goes with its stream.
    EXPECT_EQ(close_stream(p.link, 0, 0), 0);
    // The two closes use modes 0 and 1, and both files must be gone while the server is still
    // running, not just after its exit.
    EXPECT_EQ(close_stream(p.link, 1, 1), 0);
    EXPECT_EQ(temp_files(dir.path()), std::vector<std::string>{});
    // The search for a name starts from the beginning again rather than going on after the last
    // one given, so hxsAA.AAA returns and not hxsAA.AAC.
    EXPECT_EQ(open_temp(p.link), (Reply{0, 0}));
    EXPECT_EQ(stream_file(p.link, 0), (Data{"hxsAA.AAA", 0})) << "a freed name is used again";
    EXPECT_EQ(finish(p).code, 0);
}

// The first two names are taken, one by a file and one by a dangling link, so the server must
// arrive at hxsAA.AAC.
TEST(OpenTemp, NamesThatExistAreSkippedAndLeftAlone) {
    TempDir dir;
    write_file(dir.file("hxsAA.AAA"), "keep me");
    // A link to nowhere is something too: it is neither followed nor replaced.
    ASSERT_EQ(symlink("target-of-link", dir.file("hxsAA.AAB").c_str()), 0);
    Process p(HOXTER_PATH, in_dir(dir));
    EXPECT_EQ(open_temp(p.link), (Reply{0, 0}));
    EXPECT_EQ(stream_file(p.link, 0), (Data{"hxsAA.AAC", 0}));
    EXPECT_EQ(write_block(p.link, 0, "scratch"), (Reply{7, 0}));
    // The write left the position at 7, the end of the data; without going back to 0 the read
    // would find nothing.
    EXPECT_EQ(stream_seek(p.link, 0, 0), 0);
    EXPECT_EQ(read_block(p.link, 0, 100), (Data{"scratch", 1}));
    EXPECT_EQ(finish(p).code, 0);
    EXPECT_EQ(read_file(dir.file("hxsAA.AAA")), "keep me");
    // Opening through the link for creation would have made this file, so its absence shows that
    // the link was not followed.
    EXPECT_FALSE(file_exists(dir.file("target-of-link")));
    EXPECT_FALSE(file_exists(dir.file("hxsAA.AAC")));
}

// Two servers in one directory take temporary names from the same list:
// one that the other took between the choice and the open is passed over
// for the next free one, never answered as a failure.
TEST(OpenTemp, TwoServersInOneDirectoryBothGetTheirNames) {
    // Both servers are started in the same directory before either opens anything, so they compete
    // for the same first names from the first round on.
    TempDir dir;
    Process a(HOXTER_PATH, in_dir(dir)), b(HOXTER_PATH, in_dir(dir));
    int failed[2] = {0, 0};
    // Each round opens one temporary file and closes it at once, so the two servers keep wanting
    // the same few names. A refused open has no stream to close, hence the continue. Each thread
    // works on its own Process and its own counter, so no lock is needed.
    auto cycle = [&](Process &p, int *failures) {
        for (int i = 0; i < 1000; i++) {
            Reply r = open_temp(p.link);
            if (r.result != 0) {
                (*failures)++;
                continue;
            }
            if (close_stream(p.link, r.value) != 0) (*failures)++;
        }
    };
    std::thread other([&] { cycle(b, &failed[1]); });
    cycle(a, &failed[0]);
    // The join must come before failed[1] is read and before finish uses b's link, since the other
    // thread works with both until then.
    other.join();
    EXPECT_EQ(failed[0], 0);
    EXPECT_EQ(failed[1], 0);
    EXPECT_EQ(finish(a).code, 0);
    EXPECT_EQ(finish(b).code, 0);
    EXPECT_EQ(temp_files(dir.path()), std::vector<std::string>{});
}

TEST(OpenTemp, NoDirectoryToCreateItInAnswers99) {
    TempDir dir;
    std::string gone = dir.file("gone");
    ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
    // The directory has to exist when the server starts, because it becomes its current directory;
    // it is removed only afterwards. Creating a file in a removed directory fails, which gives the
    // 99 below.
    Options o;
    o.cwd = gone;
    Process p(HOXTER_PATH, o);
    ASSERT_EQ(rmdir(gone.c_str()), 0);  // the server's current directory is no more
    EXPECT_EQ(open_temp(p.link), (Reply{0, 99}));
    EXPECT_EQ(stream_status(p.link, 0), 8) << "the entry stays free";
    // A standard stream needs no directory, so it opens in the very entry that the temporary file
    // could not take.
    EXPECT_EQ(open_input(p.link, 0), (Reply{0, 0}));
    EXPECT_EQ(finish(p).code, 0);
}

TEST(OpenStream, StandardStreamsAndTheCommandLine) {
    Process p(HOXTER_PATH);
    EXPECT_EQ(open_input(p.link, 0), (Reply{0, 0}));
    EXPECT_EQ(open_output(p.link, 0), (Reply{1, 0}));
    EXPECT_EQ(open_output(p.link, 1), (Reply{2, 0}));
    EXPECT_EQ(open_output(p.link, 0), (Reply{3, 0})) << "the same stream twice";
    // The command line has the fixed identifier 21, outside the numbered entries, so opening it
    // does not take index 4.
    EXPECT_EQ(open_input(p.link, 1), (Reply{21, 0}));
    // 256 is among the wrong numbers because its low byte is 0: a server that looked at one byte
    // alone would take it for a valid stream.
    for (int bad : {2, -1, 256})
        for (int code : {3, 4}) {
            p.link.send_command(code, bad);
            EXPECT_EQ(reply(p.link), (Reply{-1, 7})) << code << " " << bad;
        }
    // The names stand in the order of the opens above, so the position in the array is the
    // stream's identifier. Identifiers 1 and 3 are separate entries for one standard output.
    const char *names[] = {"stdin", "stdout", "stderr", "stdout"};
    for (int id = 0; id < 4; id++) {
        EXPECT_EQ(stream_file(p.link, id), (Data{names[id], 0}));
        EXPECT_EQ(stream_access(p.link, id), (Reply{text, 0}));
        EXPECT_EQ(stream_status(p.link, id), 0);
    }
    // The writes through identifiers 1 and 3 must come out in the order they were sent, giving
    // "out again" at the end.
    EXPECT_EQ(write_block(p.link, 1, "out "), (Reply{4, 0}));
    EXPECT_EQ(write_block(p.link, 3, "again"), (Reply{5, 0}));
    EXPECT_EQ(write_block(p.link, 2, "err"), (Reply{3, 0}));
    EXPECT_EQ(write_block(p.link, 0, "x"), (Reply{0, 8})) << "standard input is for reading";
    EXPECT_EQ(read_block(p.link, 1, 1), (Data{"", 8})) << "standard output is for writing";
    Exit e = finish(p);
    EXPECT_EQ(e.out, "out again");
    EXPECT_EQ(e.err, "err");
}

// The table has 20 entries, 0 to 19. Once it is full, each kind of open answers -1 and 100, except
// for the command line, which does not live in the table.
TEST(OpenStream, FullTableAnswers100ButTheCommandLineStaysOpen) {
    TempDir dir;
    write_file(dir.file("f"), "");
    Process p(HOXTER_PATH, in_dir(dir));
    for (int id = 0; id < 20; id++) {
        // Mixes the kinds so that they share one table: 0, 3, 6 and so on are standard input, 1,
        // 4, 7 the file, and 2, 5, 8 temporary files. A mismatch stops the test, because the later
        // checks count on a full table.
        Reply r = id % 3 == 0 ? open_input(p.link, 0)
                  : id % 3 == 1 ? open_file(p.link, "f", binary, input, old_file)
                                : open_temp(p.link);
        ASSERT_EQ(r, (Reply{id, 0}));
    }
    EXPECT_EQ(open_file(p.link, "f", binary, input, old_file), (Reply{-1, 100}));
    EXPECT_EQ(open_temp(p.link), (Reply{-1, 100}));
    EXPECT_EQ(open_input(p.link, 0), (Reply{-1, 100}));
    EXPECT_EQ(open_output(p.link, 0), (Reply{-1, 100}));
    EXPECT_EQ(open_output(p.link, 1), (Reply{-1, 100}));
    EXPECT_EQ(open_input(p.link, 1), (Reply{21, 0}));
    EXPECT_EQ(open_input(p.link, 2), (Reply{-1, 7})) << "the number is checked before the table";
    // Two holes are opened and filled again, the lower one first: 7, then 13. After that the table
    // is full once more.
    EXPECT_EQ(close_stream(p.link, 7), 0);
    EXPECT_EQ(close_stream(p.link, 13), 0);
    EXPECT_EQ(open_output(p.link, 0), (Reply{7, 0}));
    EXPECT_EQ(open_output(p.link, 0), (Reply{13, 0}));
    EXPECT_EQ(open_temp(p.link), (Reply{-1, 100}));
    EXPECT_EQ(finish(p).code, 0);
    // Six temporary files, with identifiers 2, 5, 8, 11, 14 and 17, were still open when serving
    // ended.
    EXPECT_EQ(temp_files(dir.path()), std::vector<std::string>{});
}

TEST(CloseStream, IdentifiersAndCloseModes) {
    TempDir dir;
    write_file(dir.file("f"), "data");
    Process p(HOXTER_PATH, in_dir(dir, {"some", "text"}));
    EXPECT_EQ(open_file(p.link, "f", binary, update, old_file), (Reply{0, 0}));
    EXPECT_EQ(open_file(p.link, "f", binary, input, old_file), (Reply{1, 0}));
    EXPECT_EQ(close_stream(p.link, 1), 0);
    // 20 lies just past the last table entry and 22 just past the command line's 21. The command
    // line was not opened here, yet closing it answers 0 both times. The order of the rows does
    // not matter, as none of them closes entry 0, which is used afterwards.
    struct { int id, mode, result; } cases[] = {
        {20, 0, 8}, {-1, 0, 8}, {22, 0, 8}, {1, 0, 8},  // 1 is closed now
        {0, 2, 9},  {0, -1, 9},                         // the stream stays open
        {21, 0, 0}, {21, 5, 0},                         // no close mode for the command line
    };
    for (auto &c : cases) EXPECT_EQ(close_stream(p.link, c.id, c.mode), c.result) << c.id << " " << c.mode;
    // Reading two bytes moves the position to 2, and the write goes on from there with no seek in
    // between: "da" stays and "ta" becomes "TA".
    EXPECT_EQ(read_block(p.link, 0, 2), (Data{"da", 0}));
    EXPECT_EQ(write_block(p.link, 0, "TA"), (Reply{2, 0}));
    EXPECT_EQ(close_stream(p.link, 0, 0), 0);
    // Read while the server is still running, so the close itself must have put the data into the
    // file.
    EXPECT_EQ(read_file(dir.file("f")), "daTA");
    EXPECT_EQ(close_stream(p.link, 0, 0), 8) << "closed twice";
    EXPECT_EQ(finish(p).code, 0);
}

TEST(CloseStream, CloseMode1DeletesOrdinaryFilesOnly) {
    TempDir dir;
    write_file(dir.file("gone"), "x");
    write_file(dir.file("kept"), "x");
    // stream_file reports the name "stdout" for standard output, so deleting by that name on close
    // would hit this file in the server's current directory.
    write_file(dir.file("stdout"), "a file that shares the stream's name");
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    Process p(HOXTER_PATH, in_dir(dir));
    EXPECT_EQ(open_file(p.link, "gone", binary, input, old_file), (Reply{0, 0}));
    EXPECT_EQ(open_file(p.link, "kept", binary, input, old_file), (Reply{1, 0}));
    EXPECT_EQ(open_output(p.link, 0), (Reply{2, 0}));
    // A directory is not a file to open, nor to delete.
    EXPECT_EQ(open_file(p.link, "sub", binary, input, old_file), (Reply{3, 99}));
    EXPECT_EQ(close_stream(p.link, 0, 1), 0);
    EXPECT_EQ(close_stream(p.link, 1, 0), 0);
    // Close mode 1 is accepted for standard output and answers 0, but it deletes nothing and only
    // frees the entry.
    EXPECT_EQ(close_stream(p.link, 2, 1), 0);
    EXPECT_EQ(stream_status(p.link, 3), 8);
    EXPECT_FALSE(file_exists(dir.file("gone")));
    EXPECT_TRUE(file_exists(dir.file("kept")));
    EXPECT_TRUE(file_exists(dir.file("sub")));
    EXPECT_EQ(read_file(dir.file("stdout")), "a file that shares the stream's name");
    // The server's own standard output was left open.
    EXPECT_EQ(open_output(p.link, 0), (Reply{0, 0}));
    EXPECT_EQ(write_block(p.link, 0, "still here"), (Reply{10, 0}));
    Exit e = finish(p);
    EXPECT_EQ(e.out, "still here");
    EXPECT_EQ(e.code, 0);
}

// Every way out closes the streams: what write_block acknowledged is in the
// file, and no temporary file is left behind.
TEST(WaysOut, StreamsAreClosedAndTemporaryFilesRemoved) {
    enum How { code24, wrong_tag, sigint, sigterm, sighup, typed_ctrl_c, closed_link, error_line };
    struct {
        How how;
        int code;
        const char *message;
    } cases[] = {
        {code24, 0, ""},
        {wrong_tag, 1, "Last command = 6\nServer terminated: bad protocol when expecting INT32\n"},
        {sigint, 42, "Server terminated: aborted by user\n"},
        {sigterm, 42, "Server terminated: aborted by user\n"},
        {sighup, 42, "Server terminated: aborted by user\n"},
        {typed_ctrl_c, 42, "Server terminated: aborted by user\n"},
        {closed_link, 42, "hoxter: the network closed the link (PRYSSOR_LINK=fd:3)\n"
                          "Server terminated: error in pryssor system\n"},
        {error_line, 42, "Server terminated: error in pryssor system\n"},
    };
    // The pattern of 26 letters does not divide evenly into the first write of 100 bytes, which
    // ends in 'v' while the second begins with 'w'. A lost, repeated or swapped piece therefore
    // changes the text.
    std::string written;
    for (int i = 0; i < 300; i++) written += char('a' + i % 26);
    for (auto &c : cases) {
        TempDir dir;
        Options o = in_dir(dir, {"-:e"});
        // The control channel is what the error_line case sends its line through.
        o.control = true;
        // Only this case needs a terminal as standard input, so that there is something to type
        // the key into.
        if (c.how == typed_ctrl_c) o.in = Stdin::pty;
        Process p(HOXTER_PATH, o);
        EXPECT_EQ(open_temp(p.link), (Reply{0, 0}));
        EXPECT_EQ(open_file(p.link, "kept", binary, output, new_file), (Reply{1, 0}));
        EXPECT_EQ(open_temp(p.link, text), (Reply{2, 0}));
        EXPECT_EQ(write_block(p.link, 0, "temporary"), (Reply{9, 0}));
        EXPECT_EQ(write_block(p.link, 1, written.substr(0, 100)), (Reply{100, 0}));
        EXPECT_EQ(write_block(p.link, 1, written.substr(100)), (Reply{200, 0}));
        // Makes sure that there are two files to remove; otherwise the empty list after the exit
        // would prove nothing.
        EXPECT_EQ(temp_files(dir.path()).size(), 2u);
        switch (c.how) {
        // Asks for code 24 directly instead of calling finish, because finish would also wait for
        // the process, and the wait below serves all the cases.
        case code24: EXPECT_EQ(ask_result(p.link, 24), 0); break;
        // Command 6 takes an INT32 identifier and is sent a record instead, so the server stops
        // with exit code 1 and names the command and the type it expected.
        case wrong_tag: p.link.send(enc_int32(6) + enc_empty_record()); break;
        case sigint: p.signal(SIGINT); break;
        case sigterm: p.signal(SIGTERM); break;
        case sighup: p.signal(SIGHUP); break;
        case typed_ctrl_c: p.type("\x03"); break;
        case closed_link: p.close_link(); break;
        case error_line: p.send_control("error 1"); break;
        }
        Exit e = p.wait();
        EXPECT_TRUE(e.exited) << c.how;
        EXPECT_EQ(e.code, c.code) << c.how;
        // For the wrong tag, standard error goes through without_received before it is compared;
        // in the other cases it must match the message exactly.
        EXPECT_EQ(c.how == wrong_tag ? servers::without_received(e.err) : e.err, c.message) << c.how;
        EXPECT_EQ(temp_files(dir.path()), std::vector<std::string>{}) << c.how;
        // Both writes were acknowledged in full, 100 and 200 bytes, so all 300 must be in the file
        // even when a signal or a lost link ended the server.
        EXPECT_EQ(read_file(dir.file("kept")), written) << c.how;
    }
}
