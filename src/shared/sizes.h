// The sizes in which the two servers differ.  The shared sources are built
// once for each program, with these set by its build.
#pragma once

#if !defined(STREAM_NAME_CHARS) || !defined(TCOM_CHARS) || !defined(BLOCK_CHARS)
#error "the build sets STREAM_NAME_CHARS, TCOM_CHARS and BLOCK_CHARS for each program"
#endif

const int stream_name_chars = STREAM_NAME_CHARS;  // longest host name of a stream
const int tcom_size = TCOM_CHARS;                 // room for the command-line text
const int block_limit = BLOCK_CHARS;              // longest block of a read or write
