// The command-line text handed on to the network (adding to it, reading it as
// the command-line stream), and the answer to --help and --version.
#include "shared/cmdtext.h"

#include <cstdio>
#include <cerrno>
#include <cstring>

void add_to_tcom(const char *text) {
    size_t n = strlen(text);
    memcpy(tcom + tcominptr, text, n);
    tcominptr = (int16_t)(tcominptr + n);
    tcom[tcominptr++] = ' ';
}

// The 1 is for the space: with 10 places left, 9 characters fit and 10 do not.
bool tcom_takes(const char *text) { return strlen(text) + 1 <= (size_t)(tcom_size - tcominptr); }

int16_t tcomread(char *buffer, int16_t count) {
    int16_t copied = 0;
    while (tcomoutptr < tcominptr && copied < count) buffer[copied++] = tcom[tcomoutptr++];
    return copied;
}

int answer_question(int argc, char **argv, const char *usage, const char *version) {
    if (argc != 2) return -1;
    const char *answer = strcmp(argv[1], "--help") == 0      ? usage
                         : strcmp(argv[1], "--version") == 0 ? version
                                                             : nullptr;
    if (answer == nullptr) return -1;
    // Flushed here so that a failed write of buffered text still changes the exit status.
    if (fputs(answer, stdout) >= 0 && fflush(stdout) == 0) return 0;
    fprintf(stderr, "%s: cannot write the answer: %s\n", program_invocation_short_name, strerror(errno));
    return 1;
}
