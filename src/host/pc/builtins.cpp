// The command interpreter's built-in commands.  See builtins.h.
#include "host/pc/builtins.h"
#include "host/files/dos_dir.h"
#include "host/files/dos_rename.h"
#include "host/files/dos_search.h"
#include "host/files/host_files.h"
#include "host/pc/keyboard.h"
#include "host/pc/pc_console.h"
#include "host/pc/sim_pc.h"
#include "host/pc/text_screen.h"
#include "host/process/breaks.h"
#include "host/process/host_seams.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

static bool every_line_to_the_shell = false;
static const char *version_line = "";

void builtins_start(const char *version) {
    version_line = version;
    const char *shell = getenv("PRYSSOR_SHELL");
    if (shell != nullptr && strcmp(shell, "sh") != 0 && strcmp(shell, "dos") != 0) {
        break_bound();
        fprintf(stderr, "%s: PRYSSOR_SHELL=%s: neither sh nor dos\n", program_invocation_short_name, shell);
        host_exit(1);
    }
    every_line_to_the_shell = (shell != nullptr && strcmp(shell, "sh") == 0) || dos_names_exact();
}

// ---- The console and the words of a line ----

static void say(const char *format, ...) {
    char text[600];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n > 0) pc_console_write((const uint8_t *)text, (size_t)n < sizeof text ? (size_t)n : sizeof text - 1);
}

const size_t word_bytes = 130;  // a DOS name and its zero
const int most_words = 16;

// The words after the command: names (each "+" a word of its own, for
// copy), and the switches, "/" and a letter, kept as the letters seen.
struct words {
    int count = 0;
    char word[most_words][word_bytes];
    char switches[most_words + 1] = "";
    int too_long = -1;  // a word longer than any DOS name: cut, it would name another file
    bool has(char letter) const { return strchr(switches, tolower((unsigned char)letter)) != nullptr; }
};

static bool word_break(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '='; }

// A "/" with one letter after it and then the word's end is a switch, also
// at the end of a name ("dir/w", "copy a b/b").
static bool switch_at(const char *p) {
    return p[0] == '/' && isalpha((unsigned char)p[1]) && (p[2] == '\0' || word_break(p[2]) || p[2] == '/' || p[2] == '+');
}

static void add_word(words *w, const char *from, size_t n) {
    if (w->count >= most_words) return;
    if (n >= word_bytes) {
        if (w->too_long < 0) w->too_long = w->count;
        n = word_bytes - 1;
    }
    memcpy(w->word[w->count], from, n);
    w->word[w->count++][n] = '\0';
}

static void split(const char *p, words *w) {
    while (*p != '\0') {
        if (word_break(*p)) {
            p++;
        } else if (switch_at(p)) {
            size_t n = strlen(w->switches);
            if (n < most_words) w->switches[n] = (char)tolower((unsigned char)p[1]), w->switches[n + 1] = '\0';
            p += 2;
        } else if (*p == '+') {
            add_word(w, p++, 1);
        } else {
            const char *start = p;
            while (*p != '\0' && !word_break(*p) && *p != '+' && !switch_at(p)) p++;
            add_word(w, start, (size_t)(p - start));
        }
    }
}

static bool has_wildcard(const char *s) { return strpbrk(s, "*?") != nullptr; }

// The last part of a DOS name, after its drive and directories.
static const char *last_part(const char *name) {
    const char *last = name;
    for (const char *p = name; *p != '\0'; p++)
        if (*p == '\\' || *p == '/' || *p == ':') last = p + 1;
    return last;
}

static bool is_directory(const char *name) {
    uint8_t a;
    return dos_get_attributes(name, &a) == dos_ok && (a & dos_directory) != 0;
}

// What a name stands for in dir and del: a drive or a directory is every
// file in it; dir's name without an extension is any extension.  The room
// holds a whole word and what is added to it: a mask cut short would be
// another pattern (DIR\*. for DIR\*.*, which del deletes without asking).
const size_t mask_bytes = word_bytes + 4;
static void search_mask(const char *name, bool any_extension, char out[mask_bytes]) {
    const char *last = last_part(name);
    if (name[0] == '\0') snprintf(out, mask_bytes, "*.*");
    else if (*last == '\0') snprintf(out, mask_bytes, "%s*.*", name);
    else if (!has_wildcard(name) && is_directory(name)) snprintf(out, mask_bytes, "%s\\*.*", name);
    else if (any_extension && strchr(last, '.') == nullptr) snprintf(out, mask_bytes, "%s.*", name);
    else snprintf(out, mask_bytes, "%s", name);
}

// The drive letter a name is on.
static char drive_letter(const char *name) {
    if (isalpha((unsigned char)name[0]) && name[1] == ':') return (char)toupper((unsigned char)name[0]);
    return (char)('A' + dos_current_drive());
}

// ---- dir ----

struct listing {
    unsigned entries = 0, in_line = 0;
    unsigned long long bytes = 0;
};

static uint16_t get16(const uint8_t *a) { return (uint16_t)(a[0] | a[1] << 8); }

static void list_entry(const uint8_t *area, const words &w, listing *l) {
    const char *name = (const char *)area + 30;
    bool directory = (area[21] & dos_directory) != 0;
    uint32_t size = get16(area + 26) | (uint32_t)get16(area + 28) << 16;
    l->entries++;
    l->bytes += size;
    if (w.has('b')) {
        if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0) say("%s\n", name);
        return;
    }
    if (w.has('w')) {
        char shown[16];
        snprintf(shown, sizeof shown, directory ? "[%s]" : "%s", name);
        say(++l->in_line % 5 == 0 ? "%s\n" : "%-16s", shown);
        return;
    }
    char base[9] = "", ext[4] = "";
    const char *dot = strcmp(name, ".") == 0 || strcmp(name, "..") == 0 ? nullptr : strchr(name, '.');
    snprintf(base, sizeof base, "%.*s", dot ? (int)(dot - name) : 8, name);
    if (dot != nullptr) snprintf(ext, sizeof ext, "%s", dot + 1);
    uint16_t t = get16(area + 22), d = get16(area + 24);
    unsigned hour = t >> 11, twelve = hour % 12 == 0 ? 12 : hour % 12;
    char size_text[16];
    snprintf(size_text, sizeof size_text, directory ? "<DIR>     " : "%10u", size);
    say("%-8s %-3s %s %02u-%02u-%02u  %2u:%02u%c\n", base, ext, size_text, (d >> 5) & 0x0F, d & 0x1F,
        ((d >> 9) + 80) % 100, twelve, (t >> 5) & 0x3F, hour < 12 ? 'a' : 'p');
}

// "C:\SUB" for a search mask, from the drive's current directory and the
// mask's own directory part.
static void directory_shown(const char *mask, char *out, size_t size) {
    char letter = drive_letter(mask);
    const char *rest = mask[0] != '\0' && mask[1] == ':' ? mask + 2 : mask;
    int dir_part = (int)(last_part(rest) - rest);
    while (dir_part > 1 && (rest[dir_part - 1] == '\\' || rest[dir_part - 1] == '/')) dir_part--;
    char here[64] = "";
    if (rest[0] != '\\' && rest[0] != '/') dos_get_directory(letter - 'A' + 1, here, sizeof here);
    snprintf(out, size, "%c:%s%s%s%.*s", letter, rest[0] == '\\' || rest[0] == '/' ? "" : "\\", here,
             here[0] != '\0' && dir_part > 0 ? "\\" : "", dir_part, rest);
    for (char *c = out; *c != '\0'; c++) *c = *c == '/' ? '\\' : (char)toupper((unsigned char)*c);
}

static void dir(const words &w) {
    char mask[mask_bytes], shown[mask_bytes + 70];
    search_mask(w.count > 0 ? w.word[0] : "", true, mask);
    directory_shown(mask, shown, sizeof shown);
    if (!dos_drive_mapped(drive_letter(mask) - 'A')) return say("Invalid drive\n");
    if (!w.has('b')) say(" Volume in drive %c has no label\n Directory of %s\n\n", shown[0], shown);
    uint8_t area[dos_dta_size];
    dos_set_dta(area);
    listing l;
    for (uint16_t e = dos_search_first(mask, dos_directory); e == dos_ok; e = dos_search_next())
        list_entry(area, w, &l);
    dos_set_dta(nullptr);
    if (l.entries == 0) return say("File not found\n");
    if (w.has('b')) return;
    if (w.has('w') && l.in_line % 5 != 0) say("\n");
    dos_space s{};
    dos_free_space(drive_letter(mask) - 'A' + 1, &s);
    unsigned long long free_bytes = (unsigned long long)s.free_clusters * s.sectors_per_cluster * s.bytes_per_sector;
    say("%9u file(s) %14llu bytes\n%25llu bytes free\n", l.entries, l.bytes, free_bytes);
}

// ---- type, copy ----

// How a pour ended.
enum poured { poured_whole, write_failed, read_failed, broken };

// Copies the host file `from` to `to` (the console when null), up to its
// first Ctrl-Z when `text`.  A large file takes long within one command,
// with no wait to look for a break, so each block looks; the caller takes
// the break (broken) once it has tidied.
static poured pour(FILE *from, FILE *to, bool text) {
    char block[4096];
    size_t n;
    while ((n = fread(block, 1, sizeof block, from)) > 0) {
        if (break_signal != 0 && !break_left()) return broken;  // taken as it always is
        dos_check_break();
        const char *end = text ? (const char *)memchr(block, 0x1A, n) : nullptr;
        if (end != nullptr) n = (size_t)(end - block);
        if (to == nullptr) pc_console_write((const uint8_t *)block, n);
        else if (fwrite(block, 1, n, to) != n) return write_failed;
        if (end != nullptr) return poured_whole;
    }
    return ferror(from) ? read_failed : poured_whole;  // a file that cannot be read is not its end
}

// The host file of a name for reading: a regular file.  A directory, and
// what is no file (a named pipe, a device), which could keep the server
// reading or waiting without end, are refused (*refused).
static FILE *open_source(const char *name, bool *refused) {
    char host[PATH_MAX];
    struct stat st;
    *refused = false;
    if (dos_host_name_to_read(name, host, sizeof host) != dos_ok || host_stat(host, &st, true) != 0) return nullptr;
    *refused = !S_ISREG(st.st_mode);
    return *refused ? nullptr : host_fopen(host, "rbe");
}

static void type(const words &w) {
    if (w.count == 0) return say("Required parameter missing\n");
    if (w.count > 1) return say("Too many parameters - %s\n", w.word[1]);
    bool directory;
    FILE *fp = has_wildcard(w.word[0]) ? nullptr : open_source(w.word[0], &directory);
    if (fp == nullptr) return say(directory ? "Access denied - %s\n" : "File not found - %s\n", w.word[0]);
    poured how = pour(fp, nullptr, true);
    fclose(fp);
    if (how == broken) dos_check_break();
    if (how == read_failed) say("Read fault - %s\n", w.word[0]);
}

static bool same_file(const char *a, const char *b) {
    char ha[PATH_MAX], hb[PATH_MAX];
    struct stat sa, sb;
    return dos_host_name(a, ha, sizeof ha) == dos_ok && dos_host_name(b, hb, sizeof hb) == dos_ok &&
           host_stat(ha, &sa, true) == 0 && host_stat(hb, &sb, true) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The sources of a copy, joined by "+", and its destination.
struct copy_plan {
    const char *source[most_words];
    int sources = 0;
    const char *destination = nullptr;
    char into_directory[word_bytes * 2];
};

static bool plan_copy(const words &w, copy_plan *c) {
    bool joined = true;
    for (int i = 0; i < w.count; i++) {
        if (strcmp(w.word[i], "+") == 0) joined = true;
        else if (joined) c->source[c->sources++] = w.word[i], joined = false;
        else if (c->destination == nullptr) c->destination = w.word[i];
        else return say("Too many parameters - %s\n", w.word[i]), false;
    }
    if (c->sources == 0) return say("Required parameter missing\n"), false;
    if (c->destination == nullptr) c->destination = c->sources > 1 ? c->source[0] : last_part(c->source[0]);
    if (is_directory(c->destination)) {
        snprintf(c->into_directory, sizeof c->into_directory, "%s\\%s", c->destination, last_part(c->source[0]));
        c->destination = c->into_directory;
    }
    return true;
}

// The destination, opened to be written: a regular file that is not
// read-only, or a new one; when it is the first of several sources, what
// follows is added to it, as DOS joined "copy a+b a".
// A device as the destination: CON is the console (*console, no stream);
// NUL, and a device whose host file is a regular one, take the bytes.  A
// device of another kind (a pipe, a terminal) could keep the copy waiting
// where no break is looked for, and is refused.
static FILE *open_device_destination(dos_device d, bool *console) {
    if (d == dos_con) {
        *console = true;
        return nullptr;
    }
    const char *path = dos_device_path(d);
    FILE *fp = path != nullptr ? dos_device_open(path, 1) : nullptr;
    struct stat st;
    if (fp != nullptr && (fstat(fileno(fp), &st) != 0 || !(S_ISREG(st.st_mode) || strcmp(path, "/dev/null") == 0))) {
        fclose(fp);
        fp = nullptr;
    }
    return fp;
}

// `host` is the destination's host file, when it is one (else empty).
static FILE *open_destination(const copy_plan &c, bool *appending, bool *console, char (&host)[PATH_MAX]) {
    struct stat st;
    static dos_name reached;
    *console = false;
    host[0] = '\0';
    if (dos_resolve(c.destination, &reached) && reached.device != dos_no_device) {
        *appending = false;
        return open_device_destination(reached.device, console);
    }
    *appending = c.sources > 1 && same_file(c.source[0], c.destination);
    if (dos_host_name(c.destination, host, sizeof host) != dos_ok) return host[0] = '\0', nullptr;
    if (host_stat(host, &st, true) == 0 && (!S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR))) return nullptr;
    return host_fopen(host, *appending ? "abe" : "wbe");
}

// Whether a source can be read, said when it cannot; the destination is
// made only when one can, as DOS looked for its sources first.
static bool readable(const char *name) {
    bool refused;
    FILE *fp = has_wildcard(name) ? nullptr : open_source(name, &refused);
    if (fp == nullptr) return say("File not found - %s\n", name), false;
    fclose(fp);
    return true;
}

static void copy(const words &w) {
    copy_plan c;
    if (!plan_copy(w, &c)) return;
    bool text = c.sources > 1 && !w.has('b');  // joined files are text unless /b
    if (c.sources == 1 && same_file(c.source[0], c.destination))
        return say("File cannot be copied onto itself\n        0 file(s) copied\n");
    bool can[most_words], any = false;
    for (int i = 0; i < c.sources; i++) any |= can[i] = readable(c.source[i]);
    if (!any) return say("        0 file(s) copied\n");
    bool appending, refused, console;
    char host[PATH_MAX];
    FILE *to = open_destination(c, &appending, &console, host);  // null and `console`: the console
    if (to == nullptr && !console) return say("Access denied - %s\n        0 file(s) copied\n", c.destination);
    poured how = poured_whole;
    const char *unread = nullptr;
    for (int i = appending ? 1 : 0; i < c.sources && how == poured_whole; i++) {
        if (!can[i]) continue;
        if (same_file(c.source[i], c.destination)) {
            say("Content of destination lost before copy\n");
            continue;
        }
        FILE *from = open_source(c.source[i], &refused);
        if (from == nullptr) continue;  // gone since it was looked for
        if ((how = pour(from, to, text)) == read_failed) unread = c.source[i];
        fclose(from);
    }
    if (text && how == poured_whole && !console && fputc(0x1A, to) == EOF) how = write_failed;  // DOS ended a text it wrote so
    if (!console && fclose(to) != 0 && how == poured_whole) how = write_failed;
    if (how != poured_whole) {
        // Part of a copy under its name would pass for the whole; a file
        // being added to keeps what it held.
        if (!appending && host[0] != '\0') host_unlink(host);
        if (how == broken) dos_check_break();  // does not come back
        if (how == read_failed) return say("Read fault - %s\n        0 file(s) copied\n", unread);
        return say("Insufficient disk space\n        0 file(s) copied\n");
    }
    say("        1 file(s) copied\n");  // DOS counted the joined result as one
}

// ---- del, ren ----

static void del(const words &w) {
    if (w.count == 0) return say("Required parameter missing\n");
    char mask[mask_bytes];
    search_mask(w.word[0], false, mask);
    const char *last = last_part(mask);
    if (strcmp(last, "*.*") == 0 || strcmp(last, "????????.???") == 0) {
        say("All files in directory will be deleted!\nAre you sure (Y/N)?");
        int key = key_read();
        say("%c\n", key > ' ' && key < 127 ? key : ' ');
        if (key != 'y' && key != 'Y') return;
    }
    uint8_t area[dos_dta_size];
    dos_set_dta(area);
    int found = 0;
    for (uint16_t e = dos_search_first(mask, 0); e == dos_ok; e = dos_search_next()) {
        found++;
        if (dos_unlink_file(host_name(dos_search_found())) != 0) say("Access denied - %s\n", (const char *)area + 30);
    }
    dos_set_dta(nullptr);
    if (found == 0) say("File not found\n");
}

// DOS's renaming by pattern, on one part (before the dot, or after it):
// "?" keeps the old character there, "*" the rest of the old part.
static size_t merge_part(const char *old_part, size_t old_n, const char *pattern, size_t n, char *out, size_t room) {
    size_t used = 0;
    for (size_t i = 0; i < n && used + 1 < room; i++) {
        if (pattern[i] == '*') {
            for (size_t k = i; k < old_n && used + 1 < room; k++) out[used++] = old_part[k];
            break;
        }
        char c = pattern[i] == '?' ? (i < old_n ? old_part[i] : '\0') : pattern[i];
        if (c != '\0') out[used++] = c;
    }
    return used;
}

static void new_name_of(const char *old_name, const char *pattern, char *out, size_t room) {
    const char *od = strrchr(old_name, '.'), *pd = strrchr(pattern, '.');
    size_t ob = od ? (size_t)(od - old_name) : strlen(old_name), pb = pd ? (size_t)(pd - pattern) : strlen(pattern);
    size_t used = merge_part(old_name, ob, pattern, pb, out, room);
    if (pd != nullptr && used + 1 < room) {
        out[used++] = '.';
        used += merge_part(od ? od + 1 : "", od ? strlen(od + 1) : 0, pd + 1, strlen(pd + 1), out + used, room - used);
        if (out[used - 1] == '.') used--;
    }
    out[used] = '\0';
}

static void ren(const words &w) {
    if (w.count < 2) return say("Required parameter missing\n");
    if (last_part(w.word[1]) != w.word[1]) return say("Invalid parameter - %s\n", w.word[1]);
    uint8_t area[dos_dta_size];
    dos_set_dta(area);
    int renamed = 0, failed = 0;
    for (uint16_t e = dos_search_first(w.word[0], 0); e == dos_ok; e = dos_search_next()) {
        // Room for a host name and one more: the old name's characters that
        // "*" keeps may make a name longer than the host takes, which is
        // refused, never cut.
        char from[PATH_MAX], to[PATH_MAX + NAME_MAX + 2], name[NAME_MAX + 2];
        snprintf(from, sizeof from, "%s", dos_search_found());
        char *slash = strrchr(from, '/');
        const char *old_name = slash != nullptr ? slash + 1 : from;
        new_name_of(old_name, w.word[1], name, sizeof name);
        // The new name as any name is read: without its trailing dots and
        // spaces, and never a device's, which no file may take.
        size_t n = strlen(name);
        while (n > 0 && (name[n - 1] == '.' || name[n - 1] == ' ')) name[--n] = '\0';
        if (n == 0 || n > NAME_MAX || dos_device_named(name) != dos_no_device) {
            failed++;
            continue;
        }
        snprintf(to, sizeof to, "%.*s%s", (int)(old_name - from), from, name);
        if (dos_rename(from, to) == 0) renamed++;
        else failed++;
    }
    dos_set_dta(nullptr);
    if (renamed == 0 || failed > 0) say("Duplicate file name or file not found\n");
}

// ---- md, rd, cd, drives, cls, ver, vol ----

static void md(const words &w) {
    if (w.count == 0) return say("Required parameter missing\n");
    if (dos_make_directory(w.word[0]) != dos_ok) say("Unable to create directory\n");
}

static void rd(const words &w) {
    if (w.count == 0) return say("Required parameter missing\n");
    uint16_t e = dos_remove_directory(w.word[0]);
    if (e == dos_current_directory) say("Attempt to remove current directory - %s\n", w.word[0]);
    else if (e != dos_ok) say("Invalid path, not directory,\nor directory not empty\n");
}

static void cd(const words &w) {
    const char *name = w.count > 0 ? w.word[0] : "";
    if (name[0] == '\0' || (name[1] == ':' && name[2] == '\0')) {
        char letter = drive_letter(name), here[64];
        if (dos_get_directory(letter - 'A' + 1, here, sizeof here) != dos_ok)
            return say("Invalid drive\n");
        return say("%c:\\%s\n", letter, here);
    }
    if (dos_change_directory(name) != dos_ok) say("Invalid directory\n");
}

// The PC's screen when it is drawn, else the terminal, cleared and the
// cursor home.
static void cls(const words &) {
    if (!screen_shows(1)) return say("\033[H\033[2J");
    screen_scroll(true, 0, 0x07, {0, 0}, {sim_pc_rows - 1, sim_pc_columns - 1});
    screen_set_cursor({0, 0});
    screen_refresh();
}

static void ver(const words &) { say("\n%s\n", version_line); }

static void vol(const words &w) {
    char letter = drive_letter(w.count > 0 ? w.word[0] : "");
    if (!dos_drive_mapped(letter - 'A')) return say("Invalid drive\n");
    say(" Volume in drive %c has no label\n", letter);
}

struct builtin {
    const char *name;
    void (*run)(const words &w);
};

static const builtin builtins[] = {
    {"dir", dir},     {"type", type}, {"copy", copy},   {"del", del},     {"erase", del},
    {"ren", ren},     {"rename", ren}, {"md", md},      {"mkdir", md},    {"rd", rd},
    {"rmdir", rd},    {"cd", cd},     {"chdir", cd},    {"cls", cls},     {"ver", ver},
    {"vol", vol},
};

bool builtin_run(const char *line) {
    if (every_line_to_the_shell || strpbrk(line, "<>|") != nullptr) return false;
    while (*line == ' ' || *line == '\t') line++;
    size_t n = 0;
    while (isalnum((unsigned char)line[n])) n++;
    const char *rest = line + n;
    if (n == 1 && isalpha((unsigned char)line[0]) && rest[0] == ':' && rest[1 + strspn(rest + 1, " \t")] == '\0') {
        if (!dos_set_current_drive(toupper((unsigned char)line[0]) - 'A')) say("Invalid drive\n");
        return true;
    }
    for (const builtin &b : builtins) {
        if (strlen(b.name) != n || strncasecmp(b.name, line, n) != 0) continue;
        if (*rest != '\0' && !word_break(*rest) && strchr("./\\+", *rest) == nullptr) return false;
        static words w;
        w = words{};
        split(rest, &w);
        if (w.too_long >= 0) say("Invalid parameter - %s\n", w.word[w.too_long]);
        else b.run(w);
        return true;
    }
    return false;
}
