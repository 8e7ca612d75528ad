// The PC's character set, code page 437, on a terminal whose character set
// is UTF-8: what each byte looks like there, and which byte a character
// typed there is.
#pragma once
#include <cstddef>
#include <cstdint>

// Whether the terminal's character set, as the locale names it (the first
// of LC_ALL, LC_CTYPE and LANG that is set and not empty), is UTF-8.
bool locale_is_utf8();

// Whether console output is shown in code page 437: a UTF-8 locale, and
// PRYSSOR_CODEPAGE not "raw".  Asked once and kept.
bool codepage_shown();

// The UTF-8 form of byte `c`'s character into `out` (room for 3 bytes);
// gives its length.  `glyphs`: the control bytes 0 to 31 and 127 too, as a
// screen cell shows them (0 as a space); else they stay as they are.
int cp437_utf8(uint8_t c, bool glyphs, char *out);

// The code page 437 byte (128 to 255) of Unicode character `u`, -1 when
// it has none.
int cp437_of(uint32_t u);

// Decodes one UTF-8 character of `n` bytes; -1 when they are not one.
long utf8_decode(const uint8_t *bytes, int n);

// How many bytes a UTF-8 character starting with `lead` has: 2 to 4, or 0
// when `lead` starts none.
int utf8_length(uint8_t lead);
