#include "shared/cmdtext.h"

#include <cctype>
#include <cstring>

void add_to_tcom(const char *text) {
    size_t n = strlen(text);
    memcpy(tcom + tcominptr, text, n);
    tcominptr = (int16_t)(tcominptr + n);
    tcom[tcominptr++] = ' ';
}

bool tcom_takes(const char *text) { return strlen(text) + 1 <= (size_t)(tcom_size - tcominptr); }

int16_t tcomread(char *buffer, int16_t count) {
    int16_t copied = 0;
    while (tcomoutptr < tcominptr && copied < count) buffer[copied++] = tcom[tcomoutptr++];
    return copied;
}

char option_letter(const char *arg) {
    if ((arg[0] != '-' && arg[0] != '/') || arg[1] != ':') return 0;
    return (char)tolower((unsigned char)arg[2]);
}
