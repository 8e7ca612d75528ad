// The command-line text handed on to the network: the arguments that are not
// options, each followed by one space.  The main module owns the area
// (`tcom` and its two positions, shared/program.h).
#pragma once
#include <cstdint>
#include "shared/program.h"

void add_to_tcom(const char *text);
// Whether `text` and its space still fit: a longer command line is refused.
bool tcom_takes(const char *text);
int16_t tcomread(char *buffer, int16_t count);

// "--help" or "--version" as the only argument: a person asking how to run
// the program or what it is, answered on the standard output before anything
// is opened.  Among other arguments they are text for the network like any
// other.  Gives the exit status (0, or 1 when the answer could not be
// written), or -1 when nothing was asked.
int answer_question(int argc, char **argv, const char *usage, const char *version);
