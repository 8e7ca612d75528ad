// Messages chosen by a code (termination codes, boot results): a fixed table
// per program, since the two servers word them differently.
#pragma once
#include <cstdint>
#include <cstdio>

struct coded_message {
    int16_t code;
    const char *text;  // may hold one "%s"
};

// Writes the text for `code` to `out`, if the table has one; `arg` fills "%s".
template <int N>
void write_coded_message(FILE *out, const coded_message (&table)[N], int16_t code,
                         const char *arg = "") {
    for (const coded_message &m : table)
        if (m.code == code) fprintf(out, m.text, arg);
}

// The exit status of a run that ends with termination code `code`.  A run
// that failed before serving says so in its status, 2 for a bad command line
// (code 16) and 1 for a failed boot (code 9), so that a script can tell it
// from a served run.  A network that broke the protocol (an unknown command
// code, 15; a wrong tag, 17 or 18) failed too: 1, unless it set a result of
// its own, which a caller may be reading.  Every other end gives the status
// the network set.
inline int16_t exit_status(int16_t code, int16_t pryssor_result, bool result_set) {
    if (code == 16) return 2;
    if (code == 9) return 1;
    if ((code == 15 || code == 17 || code == 18) && !result_set) return 1;
    return pryssor_result;
}
