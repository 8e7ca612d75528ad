// The key queue of the keyboard on standard input.  See keyboard.h.
#include "host/pc/keyboard.h"
#include "host/process/breaks.h"
#include "host/link/link.h"
#include "host/pc/codepage.h"
#include "host/pc/key_sequences.h"
#include "host/pc/text_screen.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

// Keys as a PC keyboard gave them.  A terminal sends many keys as Escape and
// more bytes; a DOS program gets 0 and then the key's scan code
// (key_sequences.cpp holds the table, with Shift, Ctrl and Alt).  On a
// terminal too:
//
//   Backspace (127)               8
//   Escape and a key at once      Alt with that key: 0 and its scan code
//                                 (Alt-X 0, 45), or both bytes as they came
//                                 when the PC had no such key
//   Ctrl-@ (a 0 byte)             0, 3
//   a character in UTF-8          its code page 437 code; one that code page
//                                 lacks is dropped, with the terminal's bell
//
// Escape with nothing after it within a moment is the Escape key, 27.  A
// sequence not in the table is given as it came, byte by byte, starting
// with 27, so nothing typed is lost.
// A terminal sends a whole sequence at once; this only tells a lone Escape
// from the start of one.
static const int sequence_wait_ms = 100;
static const int sequence_limit = 8;

// Keys taken from the terminal and not yet given out.
static unsigned char pending[sequence_limit + 2];
static int pending_next = 0, pending_end = 0;

static void push_key(int c) {
    if (pending_next == pending_end) pending_next = pending_end = 0;
    pending[pending_end++] = (unsigned char)c;
}

// Waits up to `ms` (-1: without end) for standard input and gives the poll
// events, 0 when the time ran out.  A break takes the break path, whose exit
// puts the terminal back; the wait without end is one bounded wait after
// another, each watching the link as a host wait does, so that a network
// that has gone ends the run with no key typed.
static short wait_input(int ms) {
    for (;;) {
        int n;
        if (ms >= 0) n = break_poll_fd(STDIN_FILENO, POLLIN, ms);
        else n = link_wait_host_within(STDIN_FILENO, POLLIN, 1000) ? break_poll_fd(STDIN_FILENO, POLLIN, 0) : 0;
        if (n > 0) return (short)n;
        if (n == 0 && ms >= 0) return 0;
        if (n == 0) {
            keyboard_mode_again();  // keys held by a line mode would never come
            if (screen_redraw_due()) screen_refresh();  // back from a stop: the screen again
            continue;
        }
        if (errno != EINTR) return POLLERR;
        dos_check_break();
    }
}

// The next byte of standard input within `ms`: -2 when none came in time, -1
// when none can ever come.
static int read_byte(int ms, bool terminal) {
    for (;;) {
        short events = wait_input(ms);
        if (events == 0) return -2;
        if (!(events & POLLIN)) return -1;
        unsigned char c;
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n == 1) return c;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // A terminal in this mode reads 0 when another process took the byte.
        if (n == 0 && terminal && !(events & POLLHUP)) continue;
        return -1;
    }
}

// The bytes the keys in the queue were made from, as the terminal sent
// them: a console line read takes those, as the user's own mode would have.
static unsigned char typed[sequence_limit + 2];
static int typed_count = 0;

static int next_byte(int ms, bool terminal) {
    int c = read_byte(ms, terminal);
    if (c >= 0 && typed_count < (int)sizeof typed) typed[typed_count++] = (unsigned char)c;
    return c;
}

static void push_extended(int scan) {
    push_key(0);
    push_key(scan);
}

// Escape has been read: take what follows it and queue either the extended
// key or the bytes as they came.
static void take_escape() {
    char seq[sequence_limit + 1];
    int n = 0;
    int c = next_byte(sequence_wait_ms, true);
    if (c == '[' || c == 'O') {
        seq[n++] = (char)c;
        while (n < sequence_limit && !sequence_complete(seq, n)) {
            c = next_byte(sequence_wait_ms, true);
            if (c < 0) break;
            seq[n++] = (char)c;
        }
    } else if (c >= 0) {
        seq[n++] = (char)c;  // Escape, then an ordinary key
    }
    int scan = n == 1 ? alt_scan((unsigned char)seq[0]) : sequence_scan(seq, n);
    if (scan != 0) {
        push_extended(scan);
        return;
    }
    push_key(27);
    for (int i = 0; i < n; i++) push_key((unsigned char)seq[i]);
}

// A UTF-8 character whose first byte has been read: its code page 437 code,
// or nothing and the bell.  Bytes that are no UTF-8 come as they are.
static void take_character(unsigned char lead) {
    unsigned char bytes[4] = {lead};
    int n = 1, length = utf8_length(lead);
    while (n < length) {
        int c = next_byte(sequence_wait_ms, true);
        if (c < 0) break;
        bytes[n++] = (unsigned char)c;
        if ((c & 0xC0) != 0x80) break;
    }
    long u = utf8_decode(bytes, n);
    if (u < 0) {
        for (int i = 0; i < n; i++) push_key(bytes[i]);
        return;
    }
    int code = cp437_of((uint32_t)u);
    if (code >= 0) push_key(code);
    else write(STDIN_FILENO, "\a", 1);  // the terminal's bell: there is no such key
}

// One byte typed on the terminal, as the PC's keyboard gave it.
static void take_typed(int c) {
    if (c == 27) take_escape();
    else if (c == 127) push_key(8);
    else if (c == 0) push_extended(3);
    else if (c >= 0x80 && locale_is_utf8()) take_character((unsigned char)c);
    else push_key(c);
}

// Takes one key (or one whole sequence) from standard input into the queue.
static bool fetch_key(int ms) {
    bool terminal = isatty(STDIN_FILENO);
    if (terminal) terminal_keyboard_mode();  // a server brought to the foreground since
    typed_count = 0;  // the queue is empty: a fetch starts it
    int c = next_byte(ms, terminal);
    if (c >= 0 && terminal) take_typed(c);
    else if (c >= 0) push_key(c);
    return c >= 0;
}

// A character dropped gives no key: the next byte is looked for.
bool key_ready() {
    while (pending_next == pending_end)
        if (!fetch_key(0)) return false;
    return true;
}

int key_read() {
    if (pending_next == pending_end) link_send_held();  // the user may be waiting for the network's output
    while (pending_next == pending_end)
        if (!fetch_key(-1)) return -1;
    return pending[pending_next++];
}

int key_queued(int i) { return pending_next + i < pending_end ? pending[pending_next + i] : -1; }

void key_flush() {
    pending_next = pending_end = 0;
    if (isatty(STDIN_FILENO)) tcflush(STDIN_FILENO, TCIFLUSH);
}

// ---- Keys typed ahead of a console line read ----

static bool is_key(unsigned char c, const termios &t, int which) {
    return t.c_cc[which] != _POSIX_VDISABLE && c == t.c_cc[which];
}

// Puts the queue at the front of its buffer, without the extended keys
// (and without the scan code of one whose 0 was given out already).
static void drop_extended_keys() {
    // Keys of the PC's own making (Backspace's 8, Alt with a key, a code page
    // 437 character, Ctrl-@) not yet given out go back to the bytes typed;
    // a key of an escape sequence is dropped.
    bool sequence = typed_count > 2 && typed[0] == 27;
    if (pending_next == 0 && pending_end > 0 && typed_count > 0 && !sequence) {
        for (int i = 0; i < typed_count; i++) pending[i] = typed[i];
        pending_end = typed_count;
        typed_count = 0;
        return;
    }
    int kept = 0;
    int i = pending_next;
    if (i > 0 && i < pending_end && pending[i - 1] == 0) i++;
    for (; i < pending_end; i++) {
        if (pending[i] == 0) i++;
        else pending[kept++] = pending[i];
    }
    pending_next = 0;
    pending_end = kept;
}

// The next key typed ahead: the queue's first, then the terminal's, which in
// keyboard mode a read gives at once or not at all.  One byte at a time, so
// that what follows the line stays in the terminal for whoever reads next
// (a key read, a command, the shell after the run).
static int next_typed_ahead() {
    if (pending_next < pending_end) return pending[pending_next++];
    unsigned char c;
    return read(STDIN_FILENO, &c, 1) == 1 ? c : -1;
}

// A line as the user's mode builds it from keys.  An end-of-file key after
// characters hands them to the reader, as a terminal does, and the line goes
// on: the first `pushed` characters are out of the erase keys' reach.  One at
// the start of what is left is the end of data.
struct typed_line {
    char *text;
    int n, pushed;
    bool complete, ended;
};

static int word_start(const typed_line &l) {
    int n = l.n;
    while (n > l.pushed && (l.text[n - 1] == ' ' || l.text[n - 1] == '\t')) n--;
    while (n > l.pushed && l.text[n - 1] != ' ' && l.text[n - 1] != '\t') n--;
    return n;
}

// One key as the user's mode takes it into the line.
static void edit_line(typed_line *l, unsigned char c, const termios &u) {
    if (c == '\r' && (u.c_iflag & IGNCR)) return;
    if (c == '\r' && (u.c_iflag & ICRNL)) c = '\n';
    else if (c == '\n' && (u.c_iflag & INLCR)) c = '\r';
    bool canonical = (u.c_lflag & ICANON) != 0;
    if (canonical) {
        if (is_key(c, u, VEOF)) {
            l->complete = l->ended = l->n == l->pushed;
            l->pushed = l->n;
            return;
        }
        if (is_key(c, u, VERASE)) {
            if (l->n > l->pushed) l->n--;
            return;
        }
        if (is_key(c, u, VKILL)) {
            l->n = l->pushed;
            return;
        }
        if ((u.c_lflag & IEXTEN) && is_key(c, u, VWERASE)) {
            l->n = word_start(*l);
            return;
        }
    }
    l->text[l->n++] = (char)c;
    l->complete = c == '\n' || (canonical && (is_key(c, u, VEOL) || is_key(c, u, VEOL2)));
}

// The line as the terminal would have echoed it, control keys as ^X when
// the user's mode shows them so.
static void echo_typed_ahead(const char *line, int n, const termios &u) {
    if (!(u.c_lflag & ECHO)) {
        if ((u.c_lflag & ECHONL) && n > 0 && line[n - 1] == '\n') write(STDIN_FILENO, "\n", 1);
        return;
    }
    char out[64];
    int used = 0;
    for (int i = 0; i < n; i++) {
        unsigned char c = (unsigned char)line[i];
        if (used > (int)sizeof out - 2) {
            write(STDIN_FILENO, out, used);
            used = 0;
        }
        bool control = c == 127 || (c < 32 && c != '\t' && c != '\n');
        if (control && (u.c_lflag & ECHOCTL)) {
            out[used++] = '^';
            c ^= 0x40;
        }
        out[used++] = (char)c;
    }
    if (used > 0) write(STDIN_FILENO, out, used);
}

int typed_ahead_line(char *line, int room, bool *complete, bool *ended) {
    *complete = *ended = false;
    if (!keyboard_mode_is_on()) return 0;  // the terminal's own line discipline has them
    const termios &user_mode = user_terminal_mode();
    drop_extended_keys();
    typed_line l{line, 0, 0, false, false};
    for (int c; l.n < room && !l.complete && (c = next_typed_ahead()) >= 0;)
        edit_line(&l, (unsigned char)c, user_mode);
    *complete = l.complete || l.n == room;
    *ended = l.ended;
    echo_typed_ahead(line, l.n, user_mode);
    return l.n;
}
