// What every program built from these sources defines: the few names the
// shared code reaches up for.  hoxter and mirrel each define all of them in
// their own modules; nothing else in src/shared is left to a program.
#pragma once
#include <cstdint>
#include "shared/sizes.h"

// The code of the command being served (the one before, until a new code
// has been read whole), shown by "Last command": each program's protocol
// items module defines it.
extern int16_t command;

// The exit status, set by command 25 (set_result_call); read by the main
// module at the end of the run.
extern int16_t pryssor_result;

// The command-line text handed on to the network (shared/cmdtext.h): the
// main module owns the area for the run.
extern char tcom[tcom_size];
extern int16_t tcominptr;   // end of the text, which is also its length
extern int16_t tcomoutptr;  // read position of the command-line stream
