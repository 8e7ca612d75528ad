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
