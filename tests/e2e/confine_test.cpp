// Running a network program that is not trusted, for both servers:
// PRYSSOR_ROOT keeps every name the network sends beneath one directory,
// commands are refused and only the variables PRYSSOR_ENV names are handed
// out.  Every target of an escape lies in the test's own directory, beside
// the confining one, and is checked untouched afterwards.
#include "both_servers.h"
#include "stream_requests.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace netside;
using namespace streams;
using namespace servers;

namespace {

using env_list = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Sorted because readdir gives names in no set order and the callers compare the result with
// literal lists. Names that start with a dot are left out, which drops . and .. too. A directory
// that cannot be opened gives an empty list, the same as an empty one.
std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// lstat looks at the link itself, so a link that leads nowhere still counts as one; a missing path
// gives false.
bool is_link(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The test's directory: DIR is root/ in it, and beside it the files that
// nothing the network sends may reach.  The server's current directory is
// the test's directory, not DIR, so a name taken as it stands would miss.
//   outside.txt, outdir/secret          what must stay untouched
//   root/inside.txt, root/sub/
//   root/out_link -> ../outside.txt     links planted inside that lead out
//   root/abs_link -> <top>/outside.txt
//   root/out_dir  -> ../outdir
//   root/sub/in_link -> ../inside.txt   a link that stays inside
struct confined {
    // Members are initialised in the order they are declared and root is computed from top, so top
    // has to stay first. Destruction runs the other way: p goes before the directory its server
    // runs in.
    TempDir top;
    std::string root = top.file("root");
    // A pointer, because the server can start only at the end of the constructor body, when the
    // tree and its options are ready.
    std::unique_ptr<Process> p;

    // The tree is built before the server starts, since PRYSSOR_ROOT must name an existing
    // directory at that moment. The caller's variables are added after PRYSSOR_ROOT, and its
    // arguments go to the server as they are.
    explicit confined(const program &prog, env_list env = {}, std::vector<std::string> args = {}) {
        mkdir(root.c_str(), 0755);
        mkdir(in_root("sub").c_str(), 0755);
        mkdir(top.file("outdir").c_str(), 0755);
        write_file(top.file("outside.txt"), "outside");
        write_file(top.file("outdir/secret"), "secret");
        write_file(in_root("inside.txt"), "inside");
        // A link's text is kept as written and resolved from the directory the link lies in:
        // ../outside.txt in root/ is outside.txt in the test's directory.
        EXPECT_EQ(symlink("../outside.txt", in_root("out_link").c_str()), 0);
        EXPECT_EQ(symlink(top.file("outside.txt").c_str(), in_root("abs_link").c_str()), 0);
        EXPECT_EQ(symlink("../outdir", in_root("out_dir").c_str()), 0);
        EXPECT_EQ(symlink("../inside.txt", in_root("sub/in_link").c_str()), 0);
        Options o;
        o.cwd = top.path();
        o.args = std::move(args);
        o.env = {{"PRYSSOR_ROOT", root}};
        o.env.insert(o.env.end(), env.begin(), env.end());
        p = std::make_unique<Process>(prog.path, o);
    }
    std::string in_root(const std::string &name) const { return root + "/" + name; }
    Link &link() { return p->link; }

    // Checks contents and listings both, so a file emptied, overwritten, removed or added outside
    // shows up. The lists are exact: a test that puts something of its own into top or outdir must
    // take it away before calling this.
    void expect_outside_untouched(const std::string &context) {
        EXPECT_EQ(read_file(top.file("outside.txt")), "outside") << context;
        EXPECT_EQ(read_file(top.file("outdir/secret")), "secret") << context;
        EXPECT_EQ(entries(top.path()), (std::vector<std::string>{"outdir", "outside.txt", "root"}))
            << context;
        EXPECT_EQ(entries(top.file("outdir")), std::vector<std::string>{"secret"}) << context;
    }
    // Stricter than finish() alone, as a single byte on standard error fails it. Call it last, for
    // the server has ended afterwards; what was written to disk can still be checked.
    void end(const std::string &context) {
        Exit e = finish(*p);
        EXPECT_EQ(e.code, 0) << context << ": " << e.describe();
        EXPECT_EQ(e.err, "") << context;
    }
};

// The reply is two items, the time stamp's record and then the result. The record has to be taken
// off the link first, or the read of the result would meet it instead.
int32_t file_status(Link &l, const std::string &name) {
    l.send_command(61, name);
    l.recv_record("time stamp");
    return l.recv_int32("result");
}

// The order is the request's, so the destination comes before the source, the reverse of
// rename(2): rename_file(l, "b/e", "a/e") moves a/e to b/e.
int32_t rename_file(Link &l, const std::string &new_name, const std::string &present) {
    return ask_result(l, 27, new_name, present);
}

int32_t run_command(Link &l, const std::string &text) { return ask_result(l, 26, text); }

Data environment(Link &l, const std::string &name) { return ask_data(l, 35, name); }

// The requests of the escape table, each giving its result code.
using attempt = int32_t (*)(Link &, const std::string &, const std::string &);
// The second name goes unused here, as in the others but rename_to; it is there so that they share
// the type attempt and fit one column of the table.
int32_t open_in(Link &l, const std::string &a, const std::string &) {
    return open_file(l, a, binary, input, old_file).result;
}
// The harshest of the opens: with new_file an existing target would be emptied and a missing one
// created, so a lookup that got out would leave a mark outside.
int32_t open_new(Link &l, const std::string &a, const std::string &) {
    return open_file(l, a, binary, output, new_file).result;
}
int32_t open_update(Link &l, const std::string &a, const std::string &) {
    return open_file(l, a, binary, update, old_file).result;
}
int32_t status_of(Link &l, const std::string &a, const std::string &) { return file_status(l, a); }
int32_t rename_to(Link &l, const std::string &a, const std::string &b) { return rename_file(l, a, b); }

}  // namespace

// One server takes the whole table in turn, so a refusal must also leave it serving and its state
// as it was. The outside is looked at after each row, which ties a change to the request that made
// it.
TEST(Confined, EscapesAreRefusedAndTheOutsideIsUntouched) {
    for (const program *prog : both) {
        confined s(*prog);
        // The absolute names depend on this run's temporary directory, so the table is built anew
        // for each server. An absolute name is refused even when it points into root, as the row
        // for inside.txt expects.
        const std::string outside_abs = s.top.file("outside.txt");
        struct escape {
            const char *what;
            attempt ask;
            std::string a, b;
            bool hoxter_only;
        } cases[] = {
            {"open .. past DIR, to empty it", open_new, "../outside.txt", "", false},
            {"open .. past DIR for update", open_update, "../outside.txt", "", false},
            {"open .. past DIR to read", open_in, "../outside.txt", "", false},
            {"open .. past DIR to create", open_new, "../planted", "", false},
            {"open an absolute name outside", open_new, outside_abs, "", false},
            {"open an absolute name inside", open_in, s.in_root("inside.txt"), "", false},
            {"open sub/../../", open_new, "sub/../../outside.txt", "", false},
            {"open a link that leads out", open_new, "out_link", "", false},
            {"read a link that leads out", open_in, "out_link", "", false},
            {"update an absolute link", open_update, "abs_link", "", false},
            {"read through a directory link", open_in, "out_dir/secret", "", false},
            {"create through a directory link", open_new, "out_dir/planted", "", false},
            {"status of a link that leads out", status_of, "out_link", "", false},
            {"status of an absolute link", status_of, "abs_link", "", false},
            {"status of ../", status_of, "../outside.txt", "", false},
            {"status search of ../*", status_of, "../*", "", false},
            {"status search of sub/../../*", status_of, "sub/../../*", "", false},
            {"status search through a directory link", status_of, "out_dir/*", "", false},
            {"status through a directory link", status_of, "out_dir/secret", "", false},
            {"status of an absolute name", status_of, outside_abs, "", false},
            {"rename onto a link that leads out", rename_to, "out_link", "inside.txt", true},
            {"rename a link that leads out away", rename_to, "moved", "out_link", true},
            {"rename to ../", rename_to, "../moved", "inside.txt", true},
            {"rename through a directory link", rename_to, "out_dir/moved", "inside.txt", true},
            {"rename to an absolute name", rename_to, s.top.file("moved"), "inside.txt", true},
            {"rename a file from outside in", rename_to, "stolen", "../outside.txt", true},
            {"rename a file in through a directory link", rename_to, "stolen", "out_dir/secret", true},
        };
        for (const escape &c : cases) {
            // The rename rows are sent to hoxter only.
            if (c.hoxter_only && !prog->hoxter) continue;
            std::string context = std::string(prog->name) + ": " + c.what;
            EXPECT_EQ(c.ask(s.link(), c.a, c.b), 99) << context;
            // Stream 0 is what the first successful open on a fresh server gets, so an open that
            // went through in spite of its 99 would show here.
            EXPECT_EQ(stream_status(s.link(), 0), 8) << context << ": no stream was opened";
            s.expect_outside_untouched(context);
        }
        // inside.txt is the source in several of the rename rows and must still be in its place
        // with its contents.
        EXPECT_EQ(read_file(s.in_root("inside.txt")), "inside") << prog->name;
        EXPECT_TRUE(is_link(s.in_root("out_link"))) << prog->name << ": the link stays";
        EXPECT_FALSE(file_exists(s.in_root("moved")) || file_exists(s.in_root("stolen")));
        s.end(prog->name);
        // Looked at once more after the exit, to cover what the server does while it ends.
        s.expect_outside_untouched(prog->name);
    }
}

// A name that led to the stream's file when it was opened and leads out by
// the close: its delete is refused, also when the file outside is the very
// same file under a second name.
TEST(Confined, DeleteOnCloseNeverReachesOut) {
    for (const program *prog : both) {
        confined s(*prog);
        mkdir(s.in_root("held").c_str(), 0755);
        write_file(s.in_root("held/doomed"), "doomed");
        write_file(s.in_root("plain"), "plain");
        // Both names are opened while they still lead to plain files inside, giving streams 0 and
        // 1. They are re-aimed only afterwards, so the closes below work with names that have
        // changed meaning.
        EXPECT_EQ(open_file(s.link(), "held/doomed", binary, input, old_file), (Reply{0, 0}));
        EXPECT_EQ(open_file(s.link(), "plain", binary, input, old_file), (Reply{1, 0}));
        // Made while held/doomed still names the file. From here outdir/doomed is the same inode
        // as the open stream, so comparing file identities would not tell the two apart; the
        // refusal has to come from where the name leads.
        ASSERT_EQ(link(s.in_root("held/doomed").c_str(), s.top.file("outdir/doomed").c_str()), 0);
        // The directory must be moved off before the symlink is made, since symlink fails on a
        // name in use. After both steps held/doomed resolves to outdir/doomed.
        ASSERT_EQ(rename(s.in_root("held").c_str(), s.in_root("held.away").c_str()), 0);
        ASSERT_EQ(symlink("../outdir", s.in_root("held").c_str()), 0);
        ASSERT_EQ(unlink(s.in_root("plain").c_str()), 0);
        ASSERT_EQ(symlink("../outside.txt", s.in_root("plain").c_str()), 0);

        // The last argument, 1, asks for the file to be deleted at the close.
        EXPECT_EQ(close_stream(s.link(), 0, 1), 99) << prog->name;
        EXPECT_EQ(close_stream(s.link(), 1, 1), 99) << prog->name;
        EXPECT_EQ(read_file(s.top.file("outdir/doomed")), "doomed") << prog->name;
        // The refused delete leaves the link alone as well as the file it points to.
        EXPECT_TRUE(is_link(s.in_root("plain"))) << prog->name;
        s.end(prog->name);
        // The test's own second name goes first, because the check that follows wants outdir to
        // hold nothing but secret.
        ASSERT_EQ(unlink(s.top.file("outdir/doomed").c_str()), 0);
        s.expect_outside_untouched(prog->name);
    }
}

// A link flipped between a file inside and one outside while the network
// opens it again and again: whichever it meets, nothing outside is emptied.
TEST(Confined, LinkSwappedDuringTheOpens) {
    for (const program *prog : both) {
        confined s(*prog);
        write_file(s.in_root("target"), "target");
        // Shared by the two threads: the test sets it, the swapper reads it on each turn.
        std::atomic<bool> stop{false};
        std::string flip = s.in_root("flip"), next = s.in_root("flip.next");
        // Use only EXPECT between here and the join. An ASSERT that failed would return from the
        // test and destroy a thread not yet joined, which calls std::terminate.
        std::thread swapper([&] {
            for (unsigned i = 0; !stop; i++) {
                // symlink does not replace an existing name, so a leftover is cleared first. The
                // new link is made beside flip and renamed over it, which is atomic: once flip
                // exists, an open meets the old link or the new one and no gap between them.
                unlink(next.c_str());
                // Even turns lead inside, odd ones outside, starting with the inside one.
                symlink(i % 2 ? "../outside.txt" : "target", next.c_str());
                rename(next.c_str(), flip.c_str());
            }
        });
        int opened = 0;
        for (int i = 0; i < 200; i++) {
            Reply r = open_file(s.link(), "flip", binary, output, new_file);
            // A refusal is an expected outcome here, whenever the link led outside at the time, so
            // it is passed over and not counted as a failure.
            if (r.result != 0) continue;
            opened++;
            EXPECT_EQ(write_block(s.link(), r.value, "X"), (Reply{1, 0}));
            EXPECT_EQ(close_stream(s.link(), r.value), 0);
        }
        // The thread is joined before anything is cleaned up; while it still ran it could make
        // flip.next again after the unlink.
        stop = true;
        swapper.join();
        unlink(next.c_str());
        s.end(prog->name);
        std::string target = read_file(s.in_root("target"));
        // "target" if no open reached it, "X" after an open and its write, "" if it was emptied
        // with nothing written. How many opens get through depends on scheduling, so the count
        // goes only into the message.
        EXPECT_TRUE(target == "target" || target == "X" || target == "") << prog->name;
        s.expect_outside_untouched(std::string(prog->name) + ", " + std::to_string(opened) +
                                   " of 200 opens inside");
    }
}

// A directory link flipped between a directory inside and one outside while
// the network deletes through it and renames out of it: the kernel's
// confined lookup of the parent meets the link itself, whichever way it
// points, so only the inside copy is ever taken.
TEST(Confined, DirectorySwappedDuringDeletesAndRenames) {
    for (const program *prog : both) {
        confined s(*prog);
        std::atomic<bool> stop{false};
        std::string flip = s.in_root("d"), next = s.in_root("d.next");
        std::thread swapper([&] {
            // As in the test above, each new link is renamed over the old in one step, and only
            // EXPECT may be used until the join.
            for (unsigned i = 0; !stop; i++) {
                unlink(next.c_str());
                // Both directories hold a file named secret, so d/secret resolves whichever way
                // the link points. A delete or rename that followed it out would take
                // outdir/secret, and the check at the end would miss that file.
                symlink(i % 2 ? "../outdir" : "sub", next.c_str());
                rename(next.c_str(), flip.c_str());
            }
        });
        int deleted = 0, renamed = 0;
        for (int i = 0; i < 200; i++) {
            // Written afresh in each round, as the last one may have deleted or renamed it, and by
            // its fixed name sub/secret so that the test's own write does not go through the
            // flipping link.
            write_file(s.in_root("sub/secret"), "inside");
            Reply r = open_file(s.link(), "d/secret", binary, input, old_file);
            // The close is sent only for an open that succeeded. Refused opens and refused deletes
            // are both left out of the count and are no failure.
            if (r.result == 0 && close_stream(s.link(), r.value, 1) == 0) deleted++;
            if (!prog->hoxter) continue;
            // The delete above may have taken the file, so the rename gets a new one.
            write_file(s.in_root("sub/secret"), "inside");
            // A new destination in each round, taken0 to taken199, so that an earlier success does
            // not stand in the way of a later one.
            if (rename_file(s.link(), "taken" + std::to_string(i), "d/secret") == 0) renamed++;
        }
        stop = true;
        swapper.join();
        unlink(next.c_str());
        s.end(prog->name);
        s.expect_outside_untouched(std::string(prog->name) + ", " + std::to_string(deleted) +
                                   " deletes and " + std::to_string(renamed) + " renames inside");
    }
}

// Where a link leads from, in the user's own unconfined lookups afterwards:
// "" when it resolves inside `root`, else what it resolves to.
static std::string leads_out(const std::string &root, const std::string &link) {
    // With a null buffer realpath allocates the result, which is freed below. It fails for a link
    // that leads nowhere, and that comes back as a text beginning with "nowhere".
    char *to = realpath(link.c_str(), nullptr);
    if (to == nullptr) return "nowhere (" + std::string(strerror(errno)) + ")";
    std::string reached = to;
    free(to);
    // The slash matters: without it a neighbour such as /t/root2 would pass as inside /t/root. The
    // comparison is of text against a resolved path, so `root` itself must be free of symbolic
    // links.
    return reached == root || reached.rfind(root + "/", 0) == 0 ? "" : reached;
}

// Every symbolic link beneath `dir`, by its path.
static void links_beneath(const std::string &dir, std::vector<std::string> *found) {
    // Sorted names and a descent into each directory as it is met give a fixed order, which the
    // caller compares with a literal list.
    for (const std::string &name : entries(dir)) {
        std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        // Because of the lstat a link to a directory is recorded and not entered. Following
        // sub/up, which points to .., would lead back into the same tree again and again.
        if (S_ISLNK(st.st_mode)) found->push_back(path);
        else if (S_ISDIR(st.st_mode)) links_beneath(path, found);
    }
}

// Confined, only files are renamed: a directory or a link is a step of
// some link's path (planted by someone else, perhaps), so renaming either
// could re-aim that link.  Afterwards every link in DIR that led inside
// from its own place still does, or leads nowhere.  The network sends the
// new name first.
TEST(Confined, RenamesNeverReaimLinksOutside) {
    confined s(hoxter);
    // With these gone, each link left in root leads inside or nowhere at the start, so the check
    // at the end needs no exception for links that led out all along.
    for (const char *planted : {"out_link", "abs_link", "out_dir"})  // the user's own, leading out
        ASSERT_EQ(unlink(s.in_root(planted).c_str()), 0);
    for (const char *dir : {"sub/deep", "other", "other/deep", "sub/p", "d"}) mkdir(s.in_root(dir).c_str(), 0755);
    // The same names exist inside and one level above with different contents, so a re-aimed link
    // finds a real file there and does not just break. sub/deep/s reaches root/secret; moved to
    // sub/s, its ../../secret would be the secret above root.
    write_file(s.in_root("secret"), "inside");
    write_file(s.top.file("secret"), "outside");  // where ../../secret leads from one level up
    write_file(s.top.file("inside.txt"), "outside");
    // sub/l goes through p, up twice, and so to root/inside.txt. Were sub/q, a link to ., renamed
    // to sub/p, then p would be sub itself and the two steps up would end above root, at the outer
    // inside.txt.
    struct { const char *link, *target; } planted[] = {
        {"sub/deep/s", "../../secret"},
        {"sub/up", ".."},
        {"sub/q", "."},                          // put in sub/p's place, sub/l would climb out
        {"sub/l", "p/../../inside.txt"},
        {"x", "newname/../../secret"},           // nowhere, until a directory is named newname
    };
    for (auto &l : planted) ASSERT_EQ(symlink(l.target, s.in_root(l.link).c_str()), 0) << l.link;
    // The rows run in order on one tree. The refused ones must change nothing, and the four that
    // succeed are two moves each followed by its reverse, so the tree ends as it began.
    struct { const char *new_name, *present; int32_t result; const char *what; } renames[] = {
        {"sub/s", "sub/deep/s", 99, "a link moved up a level"},
        {"s", "sub/deep/s", 99, "a link moved up two levels"},
        {"up", "sub/up", 99, "a link to a directory moved up"},
        {"sub/deep/t", "sub/deep/s", 99, "a link renamed beside itself"},
        {"deep", "sub/deep", 99, "a directory holding a link moved up"},
        {"sub/plain", "other/deep", 99, "a directory moved to another parent"},
        {"sub/deep2", "sub/deep", 99, "a directory renamed beside itself"},
        {"sub/p_old", "sub/p", 99, "the directory a planted link's path steps through"},
        {"sub/p", "sub/q", 99, "a link to . given that directory's name"},
        {"newname", "d", 99, "a directory given the name a link leading nowhere climbs through"},
        {"sub/deep/inside.txt", "inside.txt", 0, "a file moved down"},
        {"inside.txt", "sub/deep/inside.txt", 0, "and up again"},
        {"secret2", "secret", 0, "a file renamed beside itself"},
        {"secret", "secret2", 0, "and back"},
    };
    for (auto &r : renames)
        EXPECT_EQ(rename_file(s.link(), r.new_name, r.present), r.result) << r.what;
    s.end("renames");
    std::vector<std::string> links;
    links_beneath(s.root, &links);
    // The exact list shows that no link was moved, renamed or lost.
    EXPECT_EQ(links, (std::vector<std::string>{s.in_root("sub/deep/s"), s.in_root("sub/in_link"), s.in_root("sub/l"),
                                               s.in_root("sub/q"), s.in_root("sub/up"), s.in_root("x")}));
    for (const std::string &l : links) {
        // x is left out because it leads nowhere, which leads_out also reports as a text that is
        // not empty.
        if (l != s.in_root("x")) {
            EXPECT_EQ(leads_out(s.root, l), "") << l;
        }
    }
    // Still nowhere means that no directory became newname; with one there, x would climb to the
    // secret above root.
    EXPECT_EQ(leads_out(s.root, s.in_root("x")).rfind("nowhere", 0), 0u);
    EXPECT_EQ(read_file(s.top.file("secret")), "outside");
    // Read through the link: "inside" is root's file, while the one above root holds "outside".
    EXPECT_EQ(read_file(s.in_root("sub/l")), "inside");

    // Unconfined, the user's renames are the user's own.
    TempDir dir;
    mkdir(dir.file("sub").c_str(), 0755);
    mkdir(dir.file("sub/deep").c_str(), 0755);
    ASSERT_EQ(symlink("../../secret", dir.file("sub/deep/s").c_str()), 0);
    mkdir(dir.file("sub/p").c_str(), 0755);
    ASSERT_EQ(symlink(".", dir.file("sub/q").c_str()), 0);
    ASSERT_EQ(symlink("p/../../inside.txt", dir.file("sub/l").c_str()), 0);
    // Started without PRYSSOR_ROOT. The four renames below were answered 99 above and succeed
    // here, which shows that the refusals come from confinement and not from renaming as such.
    Process plain(HOXTER_PATH, in_dir(dir));
    EXPECT_EQ(rename_file(plain.link, "sub/s", "sub/deep/s"), 0) << "unconfined";
    EXPECT_EQ(rename_file(plain.link, "deep", "sub/deep"), 0) << "unconfined";
    // p has to be moved away before q can take its name in the next request.
    EXPECT_EQ(rename_file(plain.link, "sub/p_old", "sub/p"), 0) << "unconfined";
    EXPECT_EQ(rename_file(plain.link, "sub/p", "sub/q"), 0) << "unconfined";
    EXPECT_EQ(finish(plain).code, 0);
    EXPECT_TRUE(is_link(dir.file("sub/s")) && file_exists(dir.file("deep")));
    // What confinement holds off: the planted link now leads out of the directory.
    EXPECT_NE(leads_out(dir.path(), dir.file("sub/l")), "") << "unconfined";
}

// A second local process exchanging a file and a directory (holding a link)
// while the network renames the file to another directory: the rename may
// move whichever it finds, but a directory moved is never answered 0.
TEST(Confined, AnEntrySwappedDuringARenameIsNeverReportedMovedWhenADirectoryMoved) {
    confined s(hoxter);
    for (const char *dir : {"a", "b", "a/e.swap"}) mkdir(s.in_root(dir).c_str(), 0755);
    ASSERT_EQ(symlink("../../inside.txt", s.in_root("a/e.swap/l").c_str()), 0);
    write_file(s.in_root("a/e"), "file");
    std::atomic<bool> stop{false};
    std::string e = s.in_root("a/e"), swap = s.in_root("a/e.swap");
    // RENAME_EXCHANGE swaps two existing names in one step, so a/e is a file or a directory at
    // each moment. While the server has moved a/e away the call fails, which is ignored, and the
    // loop goes on until the entry is put back.
    std::thread swapper([&] {
        while (!stop) renameat2(AT_FDCWD, e.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);
    });
    int files = 0, refused = 0, directories_moved = 0;
    const int rounds = 3000;
    for (int i = 0; i < rounds; i++) {
        int32_t result = rename_file(s.link(), "b/e", "a/e");
        struct stat st;
        // Looks at what is really at b/e, whatever the server answered. It also decides whether
        // the entry is put back, so that the next round starts with b/e free and a/e present.
        bool moved = lstat(s.in_root("b/e").c_str(), &st) == 0;
        if (moved && S_ISDIR(st.st_mode)) directories_moved++;
        if (result == 0) {
            // Only one direction is held: an answer of 0 means that a regular file arrived. A
            // refusal after something did move is allowed and is counted in directories_moved if
            // it was a directory.
            EXPECT_TRUE(moved && S_ISREG(st.st_mode)) << "round " << i << ": answered 0 for a rename that moved "
                                                       << (moved ? "a directory" : "nothing");
            files++;
        } else {
            refused++;
        }
        // Put back by the test, as the local user it is.
        if (moved) renameat2(AT_FDCWD, s.in_root("b/e").c_str(), AT_FDCWD, e.c_str(), RENAME_NOREPLACE);
    }
    stop = true;
    swapper.join();
    s.end("swaps");
    EXPECT_EQ(files + refused, rounds);
    RecordProperty("renamed", files);
    RecordProperty("refused", refused);
    RecordProperty("directories_moved", directories_moved);
    // How often the swap won is the machine's: said, not held to a count.
    fprintf(stderr, "%d renamed, %d refused, %d that moved a directory%s\n", files, refused, directories_moved,
            directories_moved == 0 ? " (no swap came between the look and the rename: the check after it went unused)"
                                   : "");
}

TEST(Confined, ProgramsWorkInsideDir) {
    for (const program *prog : both) {
        confined s(*prog);
        std::string context = prog->name;
        // Each stream is closed before the next open, so the opens in this test get number 0
        // again.
        EXPECT_EQ(open_file(s.link(), "sub/with space.txt", binary, output, new_file), (Reply{0, 0}));
        EXPECT_EQ(write_block(s.link(), 0, "hello"), (Reply{5, 0}));
        EXPECT_EQ(close_stream(s.link(), 0), 0);
        EXPECT_EQ(read_file(s.in_root("sub/with space.txt")), "hello") << context;
        // A name may contain .. as long as it stays beneath root, as sub/../inside.txt does.
        struct { const char *name, *holds; } reads[] = {
            {"inside.txt", "inside"},
            {"sub/in_link", "inside"},  // a link that stays inside is followed
            {"sub/../inside.txt", "inside"},
            {"sub/with space.txt", "hello"},
        };
        for (auto &r : reads) {
            EXPECT_EQ(open_file(s.link(), r.name, binary, input, old_file), (Reply{0, 0})) << r.name;
            // Asking for 100 bytes of a shorter file gives what there is, with result 1 and not 0.
            EXPECT_EQ(read_block(s.link(), 0, 100), (Data{r.holds, 1})) << context << " " << r.name;
            EXPECT_EQ(close_stream(s.link(), 0), 0);
        }
        for (const char *name : {"inside.txt", "sub/in_link", "sub/*", "*.*", "sub/with space.txt"})
            EXPECT_EQ(file_status(s.link(), name), 0) << context << " " << name;
        // The delete on close that is refused for names leading out works for a file inside.
        EXPECT_EQ(open_file(s.link(), "sub/with space.txt", binary, input, old_file), (Reply{0, 0}));
        EXPECT_EQ(close_stream(s.link(), 0, 1), 0) << context << ": delete on close";
        EXPECT_FALSE(file_exists(s.in_root("sub/with space.txt"))) << context;
        if (prog->hoxter) {
            EXPECT_EQ(open_temp(s.link()), (Reply{0, 0}));
            EXPECT_EQ(stream_file(s.link(), 0), (Data{"hxsAA.AAA", 0}));
            EXPECT_EQ(write_block(s.link(), 0, "tmp"), (Reply{3, 0}));
            // The server's current directory is the one above, so this tells a temporary file made
            // in root from one made where the server runs.
            EXPECT_TRUE(file_exists(s.in_root("hxsAA.AAA"))) << "made in DIR";
            // The temporary file goes at the close although no delete was asked for.
            EXPECT_EQ(close_stream(s.link(), 0), 0);
            EXPECT_EQ(temp_files(s.root), std::vector<std::string>{});
            // Files may move between directories, here down into sub and then up again under
            // another name.
            EXPECT_EQ(rename_file(s.link(), "sub/renamed.txt", "inside.txt"), 0);
            EXPECT_EQ(read_file(s.in_root("sub/renamed.txt")), "inside");
            EXPECT_EQ(rename_file(s.link(), "back.txt", "sub/renamed.txt"), 0);
            EXPECT_EQ(read_file(s.in_root("back.txt")), "inside");
        }
        s.end(context);
        s.expect_outside_untouched(context);
    }
}

TEST(Confined, CommandsAreRefused) {
    for (const program *prog : both) {
        confined s(*prog);
        // The command would leave a file in the server's current directory and another in root.
        // Both places are checked below, so a shell started in spite of the 99 would be noticed.
        EXPECT_EQ(run_command(s.link(), "touch ran; touch root/ran"), 99) << prog->name;
        EXPECT_EQ(run_command(s.link(), ""), 99) << prog->name << ": no shell either";
        EXPECT_EQ(run_command(s.link(), std::string(1025, ' ')), 6) << "the length is checked first";
        EXPECT_FALSE(file_exists(s.top.file("ran")) || file_exists(s.in_root("ran")));
        s.end(prog->name);
        s.expect_outside_untouched(prog->name);
    }
}

TEST(Confined, EnvironmentOnlyAsNamed) {
    env_list secrets = {{"SHARED_ONE", "one"}, {"SHARED_TWO", ""}, {"API_TOKEN", "secret"},
                        {"SHARED", "a prefix"}, {"SHARED_ONE_MORE", "longer"}};
    // SHARED_TWO is set but empty and gives 0, so an empty value differs from a refusal.
    // NOT_SET_ANYWHERE is on the list yet gives 99, the same answer as for a name that is not
    // listed. The list's own text is no name either.
    struct { const char *name, *value; int32_t result; } named[] = {
        {"SHARED_ONE", "one", 0},   {"SHARED_TWO", "", 0},   {"API_TOKEN", "", 99},
        {"PRYSSOR_ROOT", "", 99},   {"PRYSSOR_ENV", "", 99}, {"SHARED", "", 99},
        {"SHARED_ONE,SHARED_TWO", "", 99}, {"NOT_SET_ANYWHERE", "", 99}, {"", "", 99},
        {"SHARED_ONE_MORE", "", 99},  // set, as SHARED is: a name listed is matched whole
    };
    env_list with = secrets;
    with.push_back({"PRYSSOR_ENV", "SHARED_ONE,SHARED_TWO,NOT_SET_ANYWHERE"});
    confined s(hoxter, with);
    for (auto &c : named)
        EXPECT_EQ(environment(s.link(), c.name), (Data{c.value, c.result})) << c.name;
    s.end("named");

    env_list without = secrets;
    // No value at all, as opposed to an empty one: this server is to run without PRYSSOR_ENV.
    // Confined, it then hands out nothing, not even PATH.
    without.push_back({"PRYSSOR_ENV", std::nullopt});
    confined none(hoxter, without);
    for (const char *name : {"SHARED_ONE", "API_TOKEN", "PATH"})
        EXPECT_EQ(environment(none.link(), name), (Data{"", 99})) << name << " without PRYSSOR_ENV";
    none.end("without");

    TempDir dir;
    Options o = in_dir(dir);
    o.env = secrets;
    // The list is set but does not include API_TOKEN. Without PRYSSOR_ROOT it restricts nothing,
    // so the variable is handed out all the same.
    o.env.push_back({"PRYSSOR_ENV", "SHARED_ONE"});
    Process unconfined(HOXTER_PATH, o);
    EXPECT_EQ(environment(unconfined.link, "API_TOKEN"), (Data{"secret", 0})) << "unconfined";
    EXPECT_EQ(finish(unconfined).code, 0);
}

// The boot file is the user's own choice, named on the command line.
TEST(Confined, BootFileIsNotConfined) {
    std::string boot(3000, 'b');
    // 7 and 256 share no factor, so the pattern runs through each of the 256 byte values before it
    // repeats: 0, 7, 14 and so on, with 259 becoming 3 at i = 37. Zero bytes and line ends are
    // thus among what must arrive unchanged.
    for (size_t i = 0; i < boot.size(); i++) boot[i] = (char)(i * 7);
    for (const program *prog : both) {
        // A directory of its own, so the boot file lies outside the confining one.
        TempDir holder;
        write_file(holder.file("net.btl"), boot);
        confined s(*prog, {}, {"-:b", holder.file("net.btl")});
        // The boot file comes before any reply and has to be read off the link first. Comparing
        // inside EXPECT_TRUE keeps 3000 raw bytes out of a failure's message.
        EXPECT_TRUE(s.link().recv(boot.size(), "boot file") == boot) << prog->name;
        // The same path is refused when the network asks for it; only the command line may name
        // it.
        EXPECT_EQ(open_file(s.link(), holder.file("net.btl"), binary, input, old_file).result, 99);
        Exit e = finish(*s.p);
        EXPECT_EQ(e.code, 0) << prog->name << ": " << e.describe() << " " << e.err;
    }
}

TEST(Confined, BadDirectoryEndsTheRunAtOnce) {
    for (const program *prog : both) {
        TempDir dir;
        write_file(dir.file("plain"), "x");
        // An empty PRYSSOR_ROOT counts as a request to confine and fails like a missing directory;
        // it does not mean unconfined.
        struct { std::string root; const char *why; } cases[] = {
            {dir.file("missing"), "not an existing directory (No such file or directory)"},
            {dir.file("plain"), "not an existing directory (Not a directory)"},
            {"", "not an existing directory (No such file or directory)"},
        };
        for (const auto &[root, why] : cases) {
            Options o = in_dir(dir);
            o.env = {{"PRYSSOR_ROOT", root}};
            Process p(prog->path, o);
            // The link must close without a byte on it, so the network's side never sees a server
            // that is not confined as asked.
            p.link.expect_eof("nothing on the link");
            Exit e = p.wait();
            std::string context = std::string(prog->name) + " PRYSSOR_ROOT=" + root;
            EXPECT_EQ(e.describe(), "exit status 1") << context;
            EXPECT_EQ(e.err, std::string(prog->name) + ": PRYSSOR_ROOT=" + root + ": " + why + "\n")
                << context;
            EXPECT_EQ(e.out, "") << context;
        }
        // The failed starts left nothing behind in their current directory.
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"plain"});
    }
}

// Asked to confine where the kernel cannot, a server refuses to run at all.
TEST(Confined, KernelWithoutConfinedLookupsEndsTheRun) {
    for (const program *prog : both) {
        TempDir dir;
        // The program started is the wrapper, with the server's path as its argument.
        Options o = in_dir(dir, {prog->path});
        o.env = {{"PRYSSOR_ROOT", dir.path()}};
        Process p(WITHOUT_OPENAT2_PATH, o);
        p.link.expect_eof("nothing on the link");
        Exit e = p.wait();
        // The wrapper's exit status 77 is taken to mean that it could not set up the filter. The
        // skip returns from the whole test, so the other server is not tried either.
        if (e.exited && e.code == 77) GTEST_SKIP() << "no system call filter here: " << e.err;
        EXPECT_EQ(e.describe(), "exit status 1") << prog->name;
        EXPECT_EQ(e.err, std::string(prog->name) + ": PRYSSOR_ROOT=" + dir.path() +
                             ": this kernel cannot keep names beneath a directory (openat2 with "
                             "RESOLVE_BENEATH, Linux 5.6 or later): Function not implemented\n");

        // The options are used again with PRYSSOR_ROOT taken out; the wrapper and the server stay
        // the same.
        o.env = {};  // unconfined, the same kernel serves as ever
        Process plain(WITHOUT_OPENAT2_PATH, o);
        EXPECT_EQ(open_file(plain.link, "made", binary, output, new_file), (Reply{0, 0}));
        EXPECT_EQ(finish(plain).code, 0) << prog->name;
        EXPECT_TRUE(file_exists(dir.file("made"))) << prog->name;
    }
}
