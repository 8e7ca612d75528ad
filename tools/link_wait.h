// Looks at the link without taking from it: whether the server has sent
// something, what its next bytes are, whether it has closed the link.
#pragma once
#include "netside.h"

#include <string>

// Waits for the first byte of what the server sends next; false when the
// link ends instead.  Timeout as the link's.
bool link_has_data(netside::Link &link);
// Waits for the next `n` bytes without taking them: fewer when the link
// ends after them, none when it has ended.  Timeout as the link's; a
// shorter `limit` gives what has come by then instead.
std::string link_peek(netside::Link &link, size_t n, netside::Millis limit = netside::Millis::max());
// Up to `n` bytes that are there now, without taking them.
std::string link_peek_now(netside::Link &link, size_t n);
// Whether the server has closed the link, without waiting.
bool link_at_end(netside::Link &link);
