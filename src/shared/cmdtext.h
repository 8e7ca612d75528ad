// The command-line text handed on to the network: the arguments that are not
// options, each followed by one space.  The main module owns the area.
#pragma once
#include <cstdint>
#include "shared/sizes.h"

extern char tcom[tcom_size];
extern int16_t tcominptr;   // end of the text, which is also its length
extern int16_t tcomoutptr;  // read position of the command-line stream

void add_to_tcom(const char *text);
// Whether `text` and its space still fit: a longer command line is refused.
bool tcom_takes(const char *text);
int16_t tcomread(char *buffer, int16_t count);

// The letter of an option argument ("-:x" or "/:x", any case folded to lower
// case), or 0 when the argument is not an option.
char option_letter(const char *arg);
