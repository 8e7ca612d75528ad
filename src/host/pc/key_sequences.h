// What a PC keyboard gave for the keys that a terminal sends as Escape and
// more bytes: their scan codes, by key and by the Shift, Ctrl or Alt held.
#pragma once

// The scan code of the key whose sequence is Escape and the `n` bytes of
// `seq`, 0 when it is none that the table knows.
int sequence_scan(const char *seq, int n);

// Whether `seq` (after Escape, `n` bytes) is a whole sequence: its final
// byte has come.
bool sequence_complete(const char *seq, int n);

// The scan code of Alt held with the key that typed `c` (Escape followed at
// once by `c`), 0 when the PC had none for it.
int alt_scan(unsigned char c);

// The scan code of the key of a US keyboard that types the character `c`
// (with Shift or Ctrl as it needs), 0 for one no single key types.
int ascii_scan(unsigned char c);
