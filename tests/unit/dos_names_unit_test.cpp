// The DOS name layer's interface as its other users call it (the simulated
// interrupt 21h, the command interpreter's built-ins): drives, each drive's
// current directory, the lookup, the pattern matcher and device names, in
// this process, over a directory of the test's own.
#include "host/files/dos_names.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds two drive roots in a fresh temporary directory, maps them as C and D through
// PRYSSOR_DRIVES, and checks what the name layer makes of DOS names there. The first test is one
// long sequence in which each step relies on the current drive and directories left by the steps
// before it, so its order matters. The second is driven by tables and needs no tree. An empty
// result from make_tree means the directory could not be made.
std::string make_tree() {
    char dir[] = "/tmp/dos-names-XXXXXX";
    if (mkdtemp(dir) == nullptr) return "";
    std::string top = dir;
    for (const char *d : {"/c", "/c/Sub", "/c/Sub/Deep", "/d"}) mkdir((top + d).c_str(), 0755);
    std::ofstream(top + "/c/Sub/Deep/file.txt") << "c";
    std::ofstream(top + "/d/file.txt") << "d";
    return top;
}

// Folds success and failure into one string, so a single comparison checks either the host path or
// the errno, which is read straight after the failed call.
std::string resolved(const char *sent) {
    dos_name n;
    if (!dos_resolve(sent, &n)) return "error " + std::to_string(errno);
    return n.host;
}

}  // namespace

TEST(DosNameLayer, DrivesAndTheirCurrentDirectories) {
    std::string top = make_tree();
    ASSERT_FALSE(top.empty());
    std::string c = top + "/c", d = top + "/d";
    // Set before dos_names_start, so that the start finds both drives.
    setenv("PRYSSOR_DRIVES", ("C=" + c + ",D=" + d).c_str(), 1);
    dos_names_start();
    // Drives count from A as 0: C is 2, D is 3 and the unmapped E is 4.
    EXPECT_EQ(dos_current_drive(), 2);
    EXPECT_TRUE(dos_drive_mapped(3));
    EXPECT_FALSE(dos_drive_mapped(4));
    EXPECT_FALSE(dos_set_current_drive(4));
    char cwd[PATH_MAX];
    ASSERT_TRUE(dos_current_dir(2, cwd, sizeof cwd));
    EXPECT_STREQ(cwd, "\\");
    EXPECT_FALSE(dos_current_dir(4, cwd, sizeof cwd));

    EXPECT_TRUE(dos_change_dir("SUB\\DEEP"));
    ASSERT_TRUE(dos_current_dir(2, cwd, sizeof cwd));
    EXPECT_STREQ(cwd, "\\Sub\\Deep") << "the host's own names";
    EXPECT_EQ(resolved("FILE.TXT"), c + "/Sub/Deep/file.txt");
    // Two levels up from \Sub\Deep is the root; x does not exist, yet it resolves. The third ".."
    // in the next check would climb above the drive's root and is refused.
    EXPECT_EQ(resolved("..\\..\\x"), c + "/x");
    EXPECT_EQ(resolved("..\\..\\..\\x"), "error " + std::to_string(ENOENT));
    EXPECT_EQ(resolved("\\x"), c + "/x") << "rooted: not from the current directory";
    EXPECT_EQ(resolved("D:file.txt"), d + "/file.txt");

    EXPECT_FALSE(dos_change_dir("C:\\SUB\\DEEP\\FILE.TXT")) << "not a directory";
    EXPECT_FALSE(dos_change_dir("C:\\NOPE"));
    EXPECT_FALSE(dos_change_dir("E:\\"));
    ASSERT_TRUE(dos_current_dir(2, cwd, sizeof cwd));
    EXPECT_STREQ(cwd, "\\Sub\\Deep") << "a refused change changes nothing";

    EXPECT_TRUE(dos_set_current_drive(3));
    EXPECT_EQ(resolved("FILE.TXT"), d + "/file.txt");
    EXPECT_EQ(resolved("C:FILE.TXT"), c + "/Sub/Deep/file.txt") << "C keeps its own current directory";
    // D is the current drive here, so this moves C's directory without switching to C.
    EXPECT_TRUE(dos_change_dir("C:\\"));
    EXPECT_EQ(resolved("C:SUB"), c + "/Sub");

    dos_name n;
    const char *pattern = nullptr;
    // The name is split at its last part: the directory becomes a host path with a closing slash,
    // and the pattern stays as it was sent.
    ASSERT_TRUE(dos_resolve_pattern("C:\\sub\\*.TXT", &n, &pattern));
    EXPECT_EQ(std::string(n.host), c + "/Sub/");
    EXPECT_STREQ(pattern, "*.TXT");
    EXPECT_FALSE(n.at_root);
    ASSERT_TRUE(dos_resolve_pattern("C:\\*.*", &n, &pattern));
    EXPECT_TRUE(n.at_root);

    char found[NAME_MAX + 1];
    EXPECT_TRUE(dos_lookup((c + "/").c_str(), "SUB", found, false));
    EXPECT_STREQ(found, "Sub");
    EXPECT_FALSE(dos_lookup((c + "/").c_str(), "OTHER", found, false));
    system(("rm -rf " + top).c_str());
}

TEST(DosNameLayer, PatternsAndDevices) {
    // "*.*" takes names without a dot too, while "*" alone takes just those. Letters after a "*"
    // in the same part are ignored, so "A*B.TXT" matches axe.txt. A "?" may stand for nothing at
    // the end of a part (file.txt) but not in the middle (fle.txt). The extension starts at the
    // last dot, as in a.tar.gz.
    struct { const char *pattern, *name; bool matches; } cases[] = {
        {"*.*", "a.b", true},      {"*.*", "noext", true},    {"*.*", ".hidden", false},
        {"*", "noext", true},      {"*", "a.b", false},       {"*.", "noext", true},
        {"*.", "a.b", false},      {".*", ".hidden", true},   {"A*B.TXT", "axe.txt", true},
        {"FILE?.TXT", "file.txt", true}, {"FILE?.TXT", "files.txt", true}, {"F?LE.TXT", "fle.txt", false},
        {"b*", "b.dat", true},     {"*.TXT", "Read.Me", false}, {"*.*", ".", true},
        {"*.GZ", "a.tar.gz", true},
    };
    for (auto &c : cases)
        EXPECT_EQ(dos_pattern_matches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
    // Case and extension do not matter, but the whole base name must match: "console" is not CON.
    EXPECT_EQ(dos_device_named("com3.x"), dos_com3);
    EXPECT_EQ(dos_device_named("nul"), dos_nul);
    EXPECT_EQ(dos_device_named("COM5"), dos_no_device);
    EXPECT_EQ(dos_device_named("console"), dos_no_device);
    EXPECT_STREQ(dos_device_label(dos_lpt2), "LPT2");
    EXPECT_STREQ(dos_device_path(dos_nul), "/dev/null");
    EXPECT_EQ(dos_device_path(dos_prn), nullptr);
}
