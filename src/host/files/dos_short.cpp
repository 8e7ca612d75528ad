// The forms DOS kept a name in.  See dos_short.h.
#include "host/files/dos_short.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

void dos_fcb_form(const char *name, char out[11]) {
    memset(out, ' ', 11);
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
        memcpy(out, name, strlen(name));
        return;
    }
    const char *p = name;
    for (int i = 0; *p != '\0' && *p != '.'; p++) {
        if (*p == '*') {
            while (i < 8) out[i++] = '?';
        } else if (i < 8) {
            out[i++] = (char)toupper((unsigned char)*p);
        }
    }
    const char *dot = strrchr(name, '.');
    if (dot == nullptr) return;
    for (int i = 8; *++dot != '\0' && i < 11;) {
        if (*dot == '*') {
            while (i < 11) out[i++] = '?';
        } else {
            out[i++] = (char)toupper((unsigned char)*dot);
        }
    }
}

void dos_short_name(const char *name, char out[13]) {
    if (name[0] == '.' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0) {  // hidden: not cut
        int n = 0;
        for (; name[n] != '\0' && n < 12; n++) out[n] = (char)toupper((unsigned char)name[n]);
        out[n] = '\0';
        return;
    }
    char fcb[11];
    char plain[NAME_MAX + 1];
    size_t n_plain = 0;
    for (; name[n_plain] != '\0' && n_plain < NAME_MAX; n_plain++) {
        char c = name[n_plain];
        plain[n_plain] = c == '*' || c == '?' ? '_' : c;  // a host name's wildcards are no wildcards
    }
    plain[n_plain] = '\0';
    dos_fcb_form(plain, fcb);
    int n = 0;
    for (int i = 0; i < 8 && fcb[i] != ' '; i++) out[n++] = fcb[i];
    if (fcb[8] != ' ') {
        out[n++] = '.';
        for (int i = 8; i < 11 && fcb[i] != ' '; i++) out[n++] = fcb[i];
    }
    out[n] = '\0';
}
