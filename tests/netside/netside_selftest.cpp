// Checks the network-side library itself: the byte images it builds and
// reads, and the process plumbing, against /bin/sh and a stand-in server.
#include "netside.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using netside::hex;
using netside::Options;
using netside::Process;
using netside::Stream;

namespace {

// The helper program that many of the process tests start. Its path is a macro given at build
// time, and its first argument chooses what it does.
const std::string fake = NETSIDE_FAKE_PATH;

// Sets nothing but the arguments, so the rest of Options keeps its defaults: a link, and no
// control channel until a test turns it on.
Options fake_mode(std::vector<std::string> args) {
  Options o;
  o.args = std::move(args);
  return o;
}

// The script travels as one argument after -c, so it sits in args[1]; EnvironmentAndLinkVariables
// relies on that place when it swaps the script.
Options shell(const std::string& script) {
  Options o;
  o.args = {"-c", script};
  return o;
}

// Two connected links in this process, for the codec without a child.
struct LinkPair {
  netside::Link a, b;
  LinkPair() {
    int sv[2];
    // EXPECT and not ASSERT: a fatal assertion returns from the function, which Google Test does
    // not allow in a constructor.
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    a = netside::Link(sv[0]);
    b = netside::Link(sv[1]);
  }
};

// Folds the three low bytes of the index together, so neighbouring blocks of 256 bytes differ and
// a lost or shifted block shows: 0 gives 00, 256 gives 01, 0x0102 gives 03. The pattern repeats
// after 16 MiB. The helper's "boot" mode must send the same sequence.
std::uint8_t boot_byte(std::uint64_t i) { return static_cast<std::uint8_t>(i ^ (i >> 8) ^ (i >> 16)); }

// Turns an expected failure into its message. When nothing is thrown the marker comes back
// instead, so a later search for the expected words fails and prints it. An exception that is not
// a Failure goes through to the test.
template <class F>
std::string failure_text(F&& f) {
  try {
    f();
  } catch (const netside::Failure& e) {
    return e.what();
  }
  return "(no failure)";
}

}  // namespace

// ---------------------------------------------------------------------------
// Byte images.

TEST(Encoding, Words) {
  // A word is a 16-bit value sign-extended to four bytes, low byte first: 300 is 0x012C and gives
  // 2C 01 00 00, while -32768 gives 00 80 FF FF.
  EXPECT_EQ(hex(netside::enc_word(-2)), "FE FF FF FF");
  EXPECT_EQ(hex(netside::enc_word(300)), "2C 01 00 00");
  EXPECT_EQ(hex(netside::enc_word(5)), "05 00 00 00");
  EXPECT_EQ(hex(netside::enc_word(-32768)), "00 80 FF FF");
  // The argument is wider than 32 bits, so the same call takes an address with its top bit set and
  // a negative number.
  EXPECT_EQ(hex(netside::enc_long(0x80000000LL)), "00 00 00 80");
  EXPECT_EQ(hex(netside::enc_long(-1)), "FF FF FF FF");
  EXPECT_EQ(hex(netside::enc_byte(0x01)), "01");
}

// The value comes from the low 16 bits, taken as signed, and raw keeps the four bytes. So 05 00 01
// 00 reads as 5 with raw 0x00010005, and FF FF 00 00 reads as -1 although its upper half is zero.
TEST(Encoding, DecodeWordKeepsRawBits) {
  netside::Word w = netside::dec_word(netside::unhex("05 00 01 00"));
  EXPECT_EQ(w.value, 5);
  EXPECT_EQ(w.raw, 0x00010005u);
  w = netside::dec_word(netside::unhex("FF FF 00 00"));
  EXPECT_EQ(w.value, -1);
  EXPECT_EQ(w.raw, 0x0000FFFFu);
  EXPECT_EQ(netside::dec_long(netside::unhex("FC 3F 00 80")), 0x80003FFCu);
}

TEST(Encoding, Items) {
  // An INT32 item is the tag word 4 followed by the whole 32-bit value; 65537 is 0x00010001 and
  // keeps both halves, unlike a word.
  EXPECT_EQ(hex(netside::enc_int32(5)), "04 00 00 00 05 00 00 00");
  EXPECT_EQ(hex(netside::enc_int32(-1)), "04 00 00 00 FF FF FF FF");
  EXPECT_EQ(hex(netside::enc_int32(300)), "04 00 00 00 2C 01 00 00");
  EXPECT_EQ(hex(netside::enc_int32(65537)), "04 00 00 00 01 00 01 00");
  EXPECT_EQ(netside::enc_int32(0xFFFFFFFFLL), netside::enc_int32(-1));
  // Two different ways to say "nothing": the tag 8 alone, or the record tag 12 with a length word
  // of 0.
  EXPECT_EQ(hex(netside::enc_empty_record()), "08 00 00 00");
  EXPECT_EQ(hex(netside::enc_record("AB")), "0C 00 00 00 02 00 00 00 41 42");
  // Odd data gets one byte of padding that the length does not count. The second argument chooses
  // that byte, which lets a test tell padding from data.
  EXPECT_EQ(hex(netside::enc_record("A", 'z')), "0C 00 00 00 01 00 00 00 41 7A");
  EXPECT_EQ(hex(netside::enc_record("")), "0C 00 00 00 00 00 00 00");
  // A slice has no tag: the length word, the data, and the same padding to an even count, zero by
  // default.
  EXPECT_EQ(hex(netside::enc_slice("A")), "01 00 00 00 41 00");
  EXPECT_EQ(hex(netside::enc_tag(0x10004)), "04 00 01 00");
}

TEST(Encoding, HexAndPrintable) {
  // The length 5 is given because the expected bytes hold zeros, at which a plain C string would
  // end.
  EXPECT_EQ(netside::unhex("0c000000 41"), std::string("\x0c\0\0\0A", 5));
  EXPECT_THROW(netside::unhex("0"), netside::Failure);
  EXPECT_THROW(netside::unhex("zz"), netside::Failure);
  EXPECT_EQ(netside::printable("a\r\n\x01"), "a\\r\\n\\x01");
  // The second argument bounds how many bytes are shown; the full count follows, so a large
  // mismatch stays readable.
  EXPECT_EQ(hex(std::string(100, 'A'), 2), "41 41 ... (100 bytes)");
}

// ---------------------------------------------------------------------------
// Link codec, in process.

TEST(Link, CommandIsOneRequest) {
  LinkPair p;
  // Numbers become INT32 items of 8 bytes, so the code and two arguments make 24 bytes.
  p.a.send_command(12, 3, 100);
  EXPECT_EQ(hex(p.b.recv(24)), "04 00 00 00 0C 00 00 00 04 00 00 00 03 00 00 00 04 00 00 00 64 00 00 00");
  // Strings become records. The sizes read below are 8 for the code, 4+4+2 for "AB", 4 for the
  // empty record's tag, 4+4+1 and a pad byte for "C", and 8 for -2.
  p.a.send_command(1, "AB", netside::empty_record, std::string("C"), -2);
  EXPECT_EQ(hex(p.b.recv(8 + 10 + 4 + 10 + 8)),
            "04 00 00 00 01 00 00 00 0C 00 00 00 02 00 00 00 41 42 08 00 00 00 "
            "0C 00 00 00 01 00 00 00 43 00 04 00 00 00 FE FF FF FF");
}

TEST(Link, ReadsItems) {
  LinkPair p;
  // Both items go out in one send and are read one at a time, so a read must take no more than its
  // own item.
  p.a.send(netside::enc_int32(65537) + netside::enc_int32(-2));
  EXPECT_EQ(p.b.recv_int32(), 65537);
  EXPECT_EQ(p.b.recv_int32(), -2);

  // The length is 1 but two bytes follow it: the second, 71 ('q'), is padding. It is read off the
  // link and kept in dropped, not in data.
  p.a.send(netside::unhex("0C 00 00 00 01 00 00 00 41 71"));
  netside::Record r = p.b.recv_record();
  EXPECT_EQ(r.data, "A");
  EXPECT_EQ(r.dropped, "q");
  EXPECT_EQ(r.length, 1);
  EXPECT_FALSE(r.empty_tag);

  // Both kinds of empty record have no data; empty_tag is what tells the bare tag 8 from a record
  // of length 0.
  p.a.send_empty_record();
  r = p.b.recv_record();
  EXPECT_TRUE(r.empty_tag);
  EXPECT_EQ(r.length, 0);
  EXPECT_EQ(r.data, "");

  std::string big(600, 'x');
  p.a.send_record(big);
  r = p.b.recv_record();
  EXPECT_EQ(r.length, 600);
  EXPECT_EQ(r.data, big);

  p.a.send(netside::unhex("0C 00 00 00 02 00 01 00 41 42"));  // length word 0x10002
  // The low half of the length word decides how much is read, here 2 bytes, while length_raw keeps
  // the upper half for tests that care about it.
  r = p.b.recv_record();
  EXPECT_EQ(r.length, 2);
  EXPECT_EQ(r.length_raw, 0x10002u);
  EXPECT_EQ(r.data, "AB");

  p.a.send(netside::unhex("05 00 01 00"));
  netside::Word w = p.b.recv_word();
  EXPECT_EQ(w.value, 5);
  EXPECT_EQ(w.raw, 0x10005u);
}

TEST(Link, GeneralItemReportsTheTag) {
  LinkPair p;
  p.a.send(netside::enc_int32(7) + netside::enc_empty_record() + netside::enc_record("hi") + netside::enc_tag(99) +
           netside::enc_tag(0x10004));
  // recv_item reads the tag first and then what that tag calls for: a value after 4, nothing after
  // 8, a length and data after 12.
  netside::Item i = p.b.recv_item();
  EXPECT_EQ(i.tag, 4);
  EXPECT_EQ(i.value, 7);
  i = p.b.recv_item();
  EXPECT_EQ(i.tag, 8);
  EXPECT_TRUE(i.record.empty_tag);
  i = p.b.recv_item();
  EXPECT_EQ(i.tag, 12);
  EXPECT_EQ(i.record.data, "hi");
  // An unknown tag has no known body, so the next four bytes are taken as the next tag.
  i = p.b.recv_item();
  EXPECT_EQ(i.tag, 99);
  i = p.b.recv_item();  // low half 4, but not the exact tag word: nothing more read
  EXPECT_EQ(i.tag, 4);
  EXPECT_EQ(i.tag_raw, 0x10004u);
  // The end right after the last tag proves that no item left bytes behind.
  p.a.close();
  p.b.expect_eof();
}

TEST(Link, WrongTagsFail) {
  LinkPair p;
  p.a.send(netside::enc_empty_record());
  // The message carries the caller's words for what was awaited, with the tag bytes wanted and
  // those that came.
  EXPECT_NE(failure_text([&] { p.b.recv_int32("the result code"); }).find("tag word 04 00 00 00 of the result code, got 08 00 00 00"),
            std::string::npos);
  p.a.send(netside::enc_int32(1));
  EXPECT_NE(failure_text([&] { p.b.recv_record(); }).find("got 04 00 00 00"), std::string::npos);
  // A tag word whose upper half is not zero is not the INT32 tag a server sends.
  p.a.send(netside::unhex("04 00 01 00 00 00 00 00"));
  EXPECT_THROW(p.b.recv_int32(), netside::Failure);
}

TEST(Link, EndOfLink) {
  LinkPair p;
  p.a.send("xy");
  p.a.close();
  // Two of four bytes arrive before the end, and the failure must count and show them: "xy" is 78
  // 79.
  std::string text = failure_text([&] { p.b.recv(4, "a reply"); });
  EXPECT_NE(text.find("link ended after 2 of 4 bytes while awaiting a reply; got 78 79"), std::string::npos) << text;
  p.b.expect_eof();  // and again: the end stays the end

  // A fresh pair, since the first one is at its end. Here bytes come where the end was expected,
  // and they are shown as well.
  LinkPair q;
  q.a.send("zz");
  q.a.close();
  text = failure_text([&] { q.b.expect_eof("no reply"); });
  EXPECT_NE(text.find("expected no reply and nothing else, but 2 bytes came first: 7A 7A"), std::string::npos) << text;
}

TEST(Link, SafetyTimeoutNamesWhatWasAwaited) {
  LinkPair p;
  // Short, to keep the test quick. The other end stays open, so the read can finish only by
  // running out of time.
  p.b.set_timeout(50ms);
  p.a.send("ab");
  // Catches Timeout by its own type, because running out of time must be told apart from a link
  // that ended.
  try {
    p.b.recv(4, "the reply to command 40");
    FAIL() << "no timeout";
  } catch (const netside::Timeout& e) {
    EXPECT_NE(std::string(e.what()).find("awaiting the reply to command 40 on the link (2 of 4 bytes came: 61 62)"),
              std::string::npos)
        << e.what();
  }
}

TEST(Link, SendingToAGoneServerIsHarmless) {
  LinkPair p;
  p.b.close();
  p.a.send_command(24);  // no SIGPIPE, no failure
  // A large send to a closed peer must behave like the short command before it: no signal, no
  // exception.
  p.a.send(std::string(1 << 20, 'x'));
  EXPECT_THROW(p.b.send("x"), netside::Failure);  // but our own closed end is an error
}

// ---------------------------------------------------------------------------
// Processes.

TEST(Process, ExitStatusAndOutput) {
  // One line on each output stream and a status other than 0, so that mixed-up streams or a lost
  // status show.
  Process sh("/bin/sh", shell("echo out; echo err >&2; exit 7"));
  netside::Exit e = sh.wait();
  EXPECT_TRUE(e.exited);
  EXPECT_EQ(e.code, 7);
  EXPECT_EQ(e.out, "out\n");
  EXPECT_EQ(e.err, "err\n");
  EXPECT_EQ(e.describe(), "exit status 7");
  EXPECT_EQ(sh.wait().code, 7);  // repeatable
  EXPECT_FALSE(sh.running());
}

// A name without a slash is looked up on PATH.
TEST(Process, ProgramIsFoundOnPath) {
  Process sh("sh", shell("exit 0"));
  EXPECT_EQ(sh.wait().code, 0);
}

TEST(Process, CannotStart) {
  // A program that cannot be executed is reported by the constructor, not later as an exit status.
  std::string text = failure_text([] { Process p("/nonexistent/server"); });
  EXPECT_NE(text.find("cannot start /nonexistent/server"), std::string::npos) << text;
}

TEST(Process, EnvironmentAndLinkVariables) {
  setenv("NETSIDE_SELFTEST_INHERITED", "kept", 1);
  setenv("NETSIDE_SELFTEST_GONE", "x", 1);
  // The form ${NAME-word} gives word only when the variable is unset, so a variable set to an
  // empty string would not pass for a missing one.
  Options o = shell(
      "echo \"$PRYSSOR_LINK|${PRYSSOR_LINK_CONTROL-none}|$NETSIDE_SELFTEST_INHERITED|${NETSIDE_SELFTEST_GONE-unset}|"
      "$NETSIDE_SELFTEST_SET\"");
  // nullopt takes an inherited variable away; a string sets one.
  o.env = {{"NETSIDE_SELFTEST_GONE", std::nullopt}, {"NETSIDE_SELFTEST_SET", "yes"}};
  {
    Process sh("/bin/sh", o);
    // The link is descriptor 3 in the child and the control channel, when asked for, is 4; the
    // variables name them in that form.
    EXPECT_EQ(sh.wait().out, "fd:3|none|kept|unset|yes\n");
  }
  o.control = true;
  {
    Process sh("/bin/sh", o);
    EXPECT_EQ(sh.wait().out, "fd:3|fd:4|kept|unset|yes\n");
  }
  // Without a link its variable is not set at all, rather than set to nothing.
  o.link = false;
  o.control = false;
  o.args[1] = "echo \"${PRYSSOR_LINK-unset}\"";
  {
    Process sh("/bin/sh", o);
    EXPECT_FALSE(sh.link.is_open());
    EXPECT_EQ(sh.wait().out, "unset\n");
  }
  o.env = {{"PRYSSOR_LINK", "fd:99"}};  // a test may set a link of its own
  Process sh("/bin/sh", o);
  EXPECT_EQ(sh.wait().out, "fd:99\n");
}

TEST(Process, WorkingDirectoryAndTempDir) {
  // Outside the block, so the path is still known after the directory object has gone.
  std::string where;
  {
    netside::TempDir dir;
    where = dir.path();
    netside::write_file(dir.file("a.txt"), "alpha");
    // Relative names, which work only if the child really starts in dir.
    Options o = shell("pwd; cat a.txt; mkdir sub; echo made > sub/f");
    o.cwd = dir.path();
    Process sh("/bin/sh", o);
    netside::Exit e = sh.wait();
    // pwd may print the resolved path, so the expected one is resolved too in case the temporary
    // directory lies behind a symbolic link.
    EXPECT_EQ(e.out, std::filesystem::canonical(dir.path()).string() + "\nalpha");
    EXPECT_EQ(netside::read_file(dir.file("sub/f")), "made\n");
    EXPECT_TRUE(netside::file_exists(dir.file("sub")));
  }
  EXPECT_FALSE(netside::file_exists(where));  // removed with its contents
  EXPECT_THROW(netside::read_file(where + "/a.txt"), netside::Failure);
}

TEST(Process, StandardInputChoices) {
  {
    Process cat("/bin/cat");
    cat.write_stdin("typed");
    // cat runs until its input ends, so the pipe is closed before the wait.
    cat.close_stdin();
    EXPECT_EQ(cat.wait().out, "typed");
  }
  {
    Options o;
    // Input that is at its end from the start. There is no pipe to the child, hence writing to it
    // is an error.
    o.in = netside::Stdin::null;
    Process cat("/bin/cat", o);
    EXPECT_EQ(cat.wait().out, "");
    EXPECT_THROW(cat.write_stdin("x"), netside::Failure);
  }
  netside::TempDir dir;
  // A zero byte in the middle, with the length given, shows that neither the file nor the captured
  // output stops at it.
  netside::write_file(dir.file("in"), std::string("from\0file", 9));
  Options o;
  o.in = netside::Stdin::file;
  o.in_file = dir.file("in");
  Process cat("/bin/cat", o);
  EXPECT_EQ(cat.wait().out, std::string("from\0file", 9));
  o.in_file = dir.file("missing");
  // An input file that cannot be opened makes the constructor fail.
  EXPECT_THROW(Process("/bin/cat", o), netside::Failure);
}

TEST(Process, OnlyTheChannelsAreInherited) {
  int stray = open("/dev/null", O_RDONLY);  // not close-on-exec on purpose
  ASSERT_GE(stray, 0);
  {
    // The helper prints its open descriptors: 0 to 2 are the standard streams and 3 is the link.
    // The stray one would appear as a further number.
    Process p(fake, fake_mode({"fds"}));
    EXPECT_EQ(p.wait().out, "0 1 2 3\n");
  }
  {
    Options o = fake_mode({"fds"});
    o.control = true;
    Process p(fake, o);
    EXPECT_EQ(p.wait().out, "0 1 2 3 4\n");
  }
  Options o = fake_mode({"fds"});
  o.link = false;
  Process p(fake, o);
  EXPECT_EQ(p.wait().out, "0 1 2\n");
  close(stray);
}

TEST(Process, StartsWithDefaultSignalsInItsOwnGroup) {
  // This test process ignores SIGPIPE (the library sees to it); the server
  // must not inherit that.
  Process p(fake, fake_mode({"signals"}));
  // A group of its own keeps signals sent to the test's group, such as a Ctrl-C at the terminal,
  // from reaching the child.
  EXPECT_EQ(p.wait().out, "pipe default, int default, mask empty, own group\n");
}

TEST(Process, Signals) {
  {
    Process p(fake, fake_mode({"wait"}));
    EXPECT_TRUE(p.running());
    p.signal(SIGINT);
    netside::Exit e = p.wait();
    // A death by signal has exited false and the number in signal.
    EXPECT_FALSE(e.exited);
    EXPECT_EQ(e.signal, SIGINT);
    EXPECT_THROW(p.signal(SIGINT), netside::Failure);  // it has gone
  }
  Process p(fake, fake_mode({"wait"}));
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait().signal, SIGTERM);
}

TEST(Process, NoZombieLeftBehind) {
  int pid;
  {
    Process p(fake, fake_mode({"wait"}));
    // Kept for after the block, where the destructor has to end a program that would otherwise go
    // on waiting, and collect its status.
    pid = p.pid();
  }
  int status;
  // -1 with ECHILD means there is no such child any more. A zombie would return its pid, and one
  // still running would return 0.
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(Process, WaitTimesOutOnAServerThatNeverEnds) {
  Process p(fake, fake_mode({"wait"}));
  // The helper never ends by itself, so wait can only time out; the Process destructor then deals
  // with the program that is still there.
  p.set_timeout(50ms);
  std::string text;
  try {
    p.wait();
  } catch (const netside::Timeout& e) {
    text = e.what();
  }
  EXPECT_NE(text.find("waiting for " + fake + " to exit"), std::string::npos) << text;
  EXPECT_NE(text.find("still running"), std::string::npos) << text;
}

TEST(Process, LinkRoundTrip) {
  Process p(fake, fake_mode({"echo"}));
  // The helper sends back what it gets, so encoder and decoder meet here across a real process.
  p.link.send_command(65537, "A", netside::empty_record);
  EXPECT_EQ(p.link.recv_int32(), 65537);
  netside::Record r = p.link.recv_record();
  EXPECT_EQ(r.data, "A");
  // The default padding byte is zero, and it comes back as dropped.
  EXPECT_EQ(r.dropped, std::string(1, '\0'));
  EXPECT_TRUE(p.link.recv_record().empty_tag);
  p.link.send_word(-2);
  p.link.send_long(0x80000000LL);
  p.link.send_byte(0xAB);
  p.link.send_slice("xyz");
  EXPECT_EQ(p.link.recv_word().value, -2);
  EXPECT_EQ(p.link.recv_long(), 0x80000000u);
  EXPECT_EQ(p.link.recv_byte(), 0xAB);
  EXPECT_EQ(p.link.recv_slice().data, "xyz");
  // The end of the link is what lets the echoing helper finish with status 0.
  p.close_link();
  EXPECT_EQ(p.wait().code, 0);
}

TEST(Process, ClosingTheLinkIsSeen) {
  Process p(fake, fake_mode({"link-eof"}));
  p.close_link();
  netside::Exit e = p.wait();
  // The helper's way of saying that it saw the end of its link.
  EXPECT_EQ(e.code, 4);
  EXPECT_EQ(e.out, "link eof\n");
}

TEST(Process, NoReplyAfterTheServerStopsReading) {
  // The server takes 4 bytes and leaves: the rest of our request stays
  // unread, which ends our side as a reset rather than a plain end.
  Process p(fake, fake_mode({"read", "4"}));
  p.link.send_command(12, 3, 100);
  // Waits first, so the server has gone for certain before the link is examined.
  netside::Exit e = p.wait();
  EXPECT_EQ(e.code, 5);
  EXPECT_EQ(e.out, "04000000\n");
  p.link.expect_eof("no reply to command 12");
}

TEST(Process, AnUnexpectedReplyIsShown) {
  Process p(fake, fake_mode({"send", "0400000000000000"}));
  std::string text = failure_text([&] { p.link.expect_eof("no reply"); });
  EXPECT_NE(text.find("8 bytes came first: 04 00 00 00 00 00 00 00"), std::string::npos) << text;
}

TEST(Process, LinkFailuresTellTheServersState) {
  Process sh("/bin/sh", shell("echo boom >&2; exit 2"));
  // With the program already ended, its status and its error output are known when the read below
  // fails, and both belong in the message.
  sh.wait();
  std::string text = failure_text([&] { sh.link.recv_int32("the result"); });
  EXPECT_NE(text.find("link ended after 0 of 4 bytes while awaiting the result (tag word)"), std::string::npos) << text;
  EXPECT_NE(text.find("exit status 2"), std::string::npos) << text;
  EXPECT_NE(text.find("stderr so far: \"boom\\n\""), std::string::npos) << text;
}

TEST(Process, LargeOutputDoesNotBlockTheServer) {
  // The fake writes 4 MiB on each of stdout and stderr before it answers on
  // the link: only output drained in the background lets the answer come.
  const long size = 4L << 20;
  Process p(fake, fake_mode({"flood", std::to_string(size)}));
  EXPECT_EQ(p.link.recv(4, "done"), "done");
  netside::Exit e = p.wait();
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.out, std::string(size, 'o'));
  EXPECT_EQ(e.err, std::string(size, 'e'));
}

TEST(Process, BootBytesInBulk) {
  const std::size_t size = 64u << 20;
  Process p(fake, fake_mode({"boot", std::to_string(size)}));
  std::string boot = p.link.recv(size, "the boot file");
  // The value size stands for "no wrong byte"; the loop stops at the first mismatch, and the
  // failure then prints its index.
  std::size_t bad = size;
  for (std::size_t i = 0; i < size && bad == size; ++i)
    if (static_cast<std::uint8_t>(boot[i]) != boot_byte(i)) bad = i;
  EXPECT_EQ(bad, size) << "first wrong boot byte";
  // Four bytes the other way after the bulk, which the helper copies to its output: the link still
  // works in both directions.
  p.link.send("ack!");
  netside::Exit e = p.wait();
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.out, "ack!");
}

TEST(Process, ServesPeeksFromAnImage) {
  // 4096 peeks of 4 bytes each cover exactly these 16384 bytes.
  std::string image(16384, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(boot_byte(i * 7 + 3));
  Process p(fake, fake_mode({"peek", "4096"}));
  std::vector<std::uint32_t> addresses = p.link.serve_peeks(4096, image);
  ASSERT_EQ(addresses.size(), 4096u);
  // The peeks start at 0x80000000, which is offset 0 of the image, and rise by 4 up to 0x80003FFC.
  for (std::size_t i = 0; i < addresses.size(); ++i) ASSERT_EQ(addresses[i], 0x80000000u + 4 * i) << i;
  std::string expected;
  for (std::size_t i = 0; i < image.size(); i += 4) {
    char line[16];
    // The helper prints each word as it understood it, low byte first. The image begins 03 0A 11
    // 18, so the first line is 18110A03.
    std::snprintf(line, sizeof line, "%08X\n", netside::dec_long(std::string_view(image).substr(i, 4)));
    expected += line;
  }
  netside::Exit e = p.wait();
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.out, expected);
}

TEST(Process, ServesPeeksFromACallback) {
  Process p(fake, fake_mode({"peek", "3"}));
  // The callback gets the address and returns the word. Inverting the address gives a different
  // answer for each peek: 0x80000004 becomes 7FFFFFFB.
  auto addresses = p.link.serve_peeks(3, [](std::uint32_t a) { return a ^ 0xFFFFFFFFu; });
  EXPECT_EQ(addresses, (std::vector<std::uint32_t>{0x80000000u, 0x80000004u, 0x80000008u}));
  EXPECT_EQ(p.wait().out, "7FFFFFFF\n7FFFFFFB\n7FFFFFF7\n");
}

TEST(Process, PeekOutsideTheImageFails) {
  Process p(fake, fake_mode({"peek", "3"}));
  // Eight bytes answer the peeks of 0x80000000 and 0x80000004; the third is the first one outside.
  std::string text = failure_text([&] { p.link.serve_peeks(3, std::string(8, '\0')); });
  EXPECT_NE(text.find("peek of address 0x80000008, outside the image of 8 bytes"), std::string::npos) << text;
}

TEST(Process, PeekWithoutTheRequestByteFails) {
  Process p(fake, fake_mode({"send", "02"}));
  std::string text = failure_text([&] { p.link.serve_peeks(1, std::string(4, '\0')); });
  EXPECT_NE(text.find("expected the request byte 01 of peek 1 of 1, got 02"), std::string::npos) << text;
}

TEST(Process, ControlChannel) {
  Options o = fake_mode({"control"});
  o.control = true;
  Process p(fake, o);
  EXPECT_EQ(p.read_control_line(), "reset 1");
  // Sent without a newline here and with one in the next test, and the helper takes both as a
  // whole line.
  p.send_control("error 1");
  netside::Exit e = p.wait();
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.out, "got error 1\n");
  // The lines that have come but were not read yet: "reset 1" was taken above and is not given
  // twice.
  EXPECT_EQ(p.control_lines_so_far(), (std::vector<std::string>{"reset 0", "analyse 1", "analyse 0"}));
  EXPECT_EQ(p.control_lines_until_eof(), std::vector<std::string>{});
  EXPECT_THROW(p.read_control_line(), netside::Failure);  // ended
}

TEST(Process, ControlLinesUntilTheServerEnds) {
  Options o = fake_mode({"control"});
  o.control = true;
  Process p(fake, o);
  p.send_control("error 0\n");
  // Waits for the channel to end and returns the four lines in the order they were written.
  EXPECT_EQ(p.control_lines_until_eof(),
            (std::vector<std::string>{"reset 1", "reset 0", "analyse 1", "analyse 0"}));
  EXPECT_EQ(p.wait().out, "got error 0\n");
}

TEST(Process, ClosingTheControlChannel) {
  Options o = fake_mode({"control-eof"});
  o.control = true;
  Process p(fake, o);
  p.close_control();
  netside::Exit e = p.wait();
  EXPECT_EQ(e.code, 3);
  EXPECT_EQ(e.out, "control eof\n");
  // The message must tell a channel that the test closed itself from one that was never asked for,
  // which is the case below.
  std::string text = failure_text([&] { p.read_control_line(); });
  EXPECT_NE(text.find("closed by the test"), std::string::npos) << text;
  Process without(fake, fake_mode({"fds"}));
  text = failure_text([&] { without.send_control("error 1"); });
  EXPECT_NE(text.find("no control channel"), std::string::npos) << text;
}

TEST(Process, TerminalForInputAndOutput) {
  Options o = fake_mode({"tty"});
  o.in = netside::Stdin::pty;
  o.out = netside::Sink::pty;
  Process p(fake, o);
  // The three digits say whether standard input, output and error are terminals; here the error
  // output is still a pipe.
  EXPECT_EQ(p.read_until(Stream::pty, "tty 1 1 0 leader\r\n"), "tty 1 1 0 leader\r\n");
  p.type("hello\n");
  p.read_until(Stream::pty, "got hello\r\n");  // after the echo of what was typed
  netside::Exit e = p.wait();
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.out, "");
  // The terminal echoes what is typed and turns each newline into \r\n, so the typed line stands
  // between the program's two.
  EXPECT_EQ(p.output(Stream::pty), "tty 1 1 0 leader\r\nhello\r\ngot hello\r\n");
  EXPECT_EQ(p.read_some(Stream::pty), "");  // the end
}

TEST(Process, TerminalForStderrToo) {
  Options o = fake_mode({"tty"});
  o.in = netside::Stdin::pty;
  o.out = netside::Sink::pty;
  o.err = netside::Sink::pty;
  Process p(fake, o);
  std::string first = p.read_some(Stream::pty);
  // read_some may return part of the line or all of it. Reading on is right only if the newline
  // has not come yet.
  if (first.find('\n') == std::string::npos) first += p.read_until(Stream::pty, "\n");
  EXPECT_EQ(first, "tty 1 1 1 leader\r\n");
  p.close_stdin();  // not a pipe here: harmless
  p.type("x\n");
  EXPECT_EQ(p.wait().code, 0);
}

TEST(Process, TerminalInputWithPipedOutput) {
  Options o = fake_mode({"tty"});
  o.in = netside::Stdin::pty;
  Process p(fake, o);
  // Through a pipe the newline stays as it is, and the echo of the typed text goes to the terminal
  // and not into this output.
  EXPECT_EQ(p.read_until(Stream::out, "\n"), "tty 1 0 0 leader\n");
  p.type("abc\r");  // the terminal turns the carriage return into a newline
  netside::Exit e = p.wait();
  EXPECT_EQ(e.out, "tty 1 0 0 leader\ngot abc\n");
}

TEST(Process, CtrlCOnTheTerminalInterruptsTheServer) {
  Options o = fake_mode({"tty"});
  o.in = netside::Stdin::pty;
  o.out = netside::Sink::pty;
  Process p(fake, o);
  // Makes sure the program is up before the key arrives.
  p.read_until(Stream::pty, "leader");
  // Byte 3 is the terminal's interrupt character, so the signal comes from the terminal and not
  // from p.signal.
  p.type("\x03");
  EXPECT_EQ(p.wait().signal, SIGINT);
}

TEST(Process, ReadUntilReportsWhatCameInstead) {
  Process sh("/bin/sh", shell("echo abc; echo def >&2"));
  std::string text = failure_text([&] { sh.read_until(Stream::out, "xyz"); });
  EXPECT_NE(text.find("standard output ended awaiting \"xyz\" on standard output; unread: \"abc\\n\""),
            std::string::npos)
      << text;
  // read_until takes the text up to the end of the match, and what follows it stays for the next
  // read.
  EXPECT_EQ(sh.read_until(Stream::err, "de"), "de");
  EXPECT_EQ(sh.read_some(Stream::err), "f\n");
  // output gives the whole stream, whatever has been read from it before.
  EXPECT_EQ(sh.output(Stream::out), "abc\n");
  std::string no_tty = failure_text([&] { sh.type("x"); });
  EXPECT_NE(no_tty.find("no terminal"), std::string::npos);
}
