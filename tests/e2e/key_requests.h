// A key asked of a server: command 29 (without waiting) or 38 (waiting),
// and its two-integer reply.
#pragma once
#include "netside.h"

#include <cstdint>

namespace keys {

struct key_reply {
    int32_t chr, result;
};

inline key_reply read_key(netside::Process &p, int code) {
    p.link.send_command(code);
    key_reply r;
    r.chr = p.link.recv_int32("the key");
    r.result = p.link.recv_int32("the result");
    return r;
}

}  // namespace keys
