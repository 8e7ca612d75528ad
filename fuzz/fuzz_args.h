// What both command-line fuzz targets share: an input as a program's
// arguments, and the check that the command-line text is made of them.
#pragma once
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

// The input split at its zero bytes into arguments after the program name,
// as the kernel hands them to main.  `storage` holds the bytes.
inline std::vector<char *> fuzz_arguments(const char *program, const uint8_t *data, size_t size,
                                          std::vector<char> &storage) {
    storage.assign(data, data + size);
    storage.push_back('\0');
    std::vector<char *> argv{const_cast<char *>(program)};
    for (size_t at = 0; at < size; at += strlen(&storage[at]) + 1) argv.push_back(&storage[at]);
    argv.push_back(nullptr);
    return argv;
}

// Whether text[0, length) is some of the arguments, in their order, each
// followed by one space: the command-line text may hold nothing else.
template <size_t Room>
bool made_of_arguments(const char *text, int length, char *const *argv, int argc) {
    std::bitset<Room + 1> reachable;  // where in the text a run of whole arguments may end
    reachable[0] = true;
    for (int i = 1; i < argc; i++) {
        int n = (int)strnlen(argv[i], (size_t)length);
        for (int at = length - n - 1; at >= 0; at--) {  // downwards: each argument is taken once
            if (!reachable[at] || text[at + n] != ' ' || memcmp(text + at, argv[i], (size_t)n) != 0)
                continue;
            if (argv[i][n] == '\0') reachable[at + n + 1] = true;
        }
    }
    return reachable[length];
}

#define FUZZ_CHECK(condition) \
    do {                      \
        if (!(condition)) abort(); \
    } while (0)
