// The server's way out for a link it can no longer use, kept apart from the
// link forms so that every build has it: the fuzz build and the unit tests
// reach the link without opening one.
#include "host/link/link.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

static void (*way_out)() = nullptr;

void link_on_lost(void (*handler)()) { way_out = handler; }

void link_lost() {
    if (way_out != nullptr) way_out();
    // The handler does not return; this only guards against one that does,
    // or a link lost before any was given.
    dprintf(STDERR_FILENO, "%s: the link is lost\n", program_invocation_short_name);
    _exit(42);
}
