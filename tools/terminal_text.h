// Text that came from elsewhere (a trace, the far end, a script), made safe
// to print: no byte of it can move or retitle the user's terminal.
#pragma once
#include <string>
#include <string_view>

// Every C0 control, DEL, C1 control (raw or encoded in UTF-8) and every byte
// that is not part of valid UTF-8 as \xNN; printable text, valid UTF-8
// beyond the controls, and everything else as it stands.  Idempotent.
std::string terminal_safe(std::string_view text);

// The same for a message of several lines (the tool's own, naming a
// process): each line break stays one.
std::string terminal_safe_lines(std::string_view text);

// The same, and a backslash as \\, so that the text shown tells apart a
// byte escaped here from the same four characters sent: for one field (a
// program's name, a word, a control line) rather than a whole line.
std::string shown(std::string_view text);
