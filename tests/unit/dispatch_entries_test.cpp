// The build's check of a dispatcher's entries (src/shared/serving.h), run
// as the build runs it: the compiler given a table of entries, each case
// with the line it must refuse it with, or none where it must build.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

struct build_case {
    const char *what;
    const char *entries;  // the body of command_entry entries[]
    const char *refusal;  // in the compiler's output; null: it builds
};

const build_case cases[] = {
    {"codes of their own", "{0, a}, {24, b}, {63, a}", nullptr},
    {"two entries with one code", "{24, a}, {1, b}, {24, b}", "two_dispatch_entries_with_one_code"},
    {"the same entry twice", "{5, a}, {5, a}", "two_dispatch_entries_with_one_code"},
    {"a code above 63", "{1, a}, {64, b}", "a_dispatch_entry_outside_0_to_63"},
    {"a negative code", "{-1, a}", "a_dispatch_entry_outside_0_to_63"},
};

struct built {
    int status;
    std::string output;
};

built compile(const char *entries) {
    char dir[] = "/tmp/dispatch-entries-XXXXXX";
    EXPECT_NE(mkdtemp(dir), nullptr);
    std::string source = std::string(dir) + "/table.cpp", log = std::string(dir) + "/log";
    std::ofstream(source) << "#include \"shared/serving.h\"\n"
                             "static int16_t a() { return -1; }\n"
                             "static int16_t b() { return 0; }\n"
                             "static constexpr command_entry entries[] = {"
                          << entries
                          << "};\n"
                             "static constexpr command_places command_table = place_commands(entries);\n"
                             "int16_t serve_at(int code) { return command_table.at[code](); }\n";
    std::string command = std::string(CXX_PATH) + " -std=c++20 -fsyntax-only -I " + SOURCE_DIR + "/src " +
                          source + " > " + log + " 2>&1";
    built b{std::system(command.c_str()), ""};
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    b.output = text.str();
    unlink(source.c_str());
    unlink(log.c_str());
    rmdir(dir);
    return b;
}

TEST(DispatchEntries, TheBuildRefusesTwoEntriesWithOneCodeAndCodesOutside0To63) {
    for (const build_case &c : cases) {
        built b = compile(c.entries);
        if (c.refusal == nullptr) {
            EXPECT_EQ(b.status, 0) << c.what << " must build: " << b.output;
        } else {
            EXPECT_NE(b.status, 0) << c.what << " must not build";
            EXPECT_NE(b.output.find(c.refusal), std::string::npos)
                << c.what << ": the refusal names " << c.refusal << "; the compiler said: " << b.output;
        }
    }
}

}  // namespace
