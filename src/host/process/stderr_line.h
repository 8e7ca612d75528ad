// A line begun on the standard error stream and not yet ended (the boot's
// progress text), so that a message the host layer writes meanwhile (the
// link closed under the boot) starts on a line of its own.
#pragma once

void stderr_line_begun();  // after text without its line end
void stderr_line_ended();  // once the line is ended, or blanked
// Ends a line begun, so that what is written next starts a line.
void stderr_own_line();
