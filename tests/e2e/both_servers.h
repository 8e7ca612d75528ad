// The two servers, for tests that run the same cases on each, and the end
// of a run that every test of either comes to.
#pragma once
#include "netside.h"

#include <gtest/gtest.h>
#include <string>

namespace servers {

struct program {
    const char *name;
    const char *path;
    bool hoxter;  // rename, temporary files, the environment and its own messages are hoxter's
    int block;    // the longest block a read or write moves
};

inline const program hoxter{"hoxter", HOXTER_PATH, true, 512};
inline const program mirrel{"mirrel", MIRREL_PATH, false, 1024};
inline const program *const both[] = {&hoxter, &mirrel};

// What a server says when the network closes its link: a line of its own
// naming the setting, then the raised error line's message.
inline std::string closed_link_message(const std::string &server, const std::string &setting = "fd:3") {
    return server + ": the network closed the link (PRYSSOR_LINK=" + setting + ")\n" +
           "Server terminated: error in pryssor system\n";
}

// After a protocol error's message a server says, in a line of its own,
// which bytes came (the framing tests check that line itself).  The text
// without that line, for tests of the messages around it; where the line
// is missing, the text says so, and no comparison with a message matches.
inline std::string without_received(const std::string &err) {
    for (const char *who : {"hoxter: received ", "mirrel: received "}) {
        size_t at = err.find(who);
        if (at == std::string::npos || (at > 0 && err[at - 1] != '\n')) continue;
        size_t end = err.find('\n', at);
        return err.substr(0, at) + (end == std::string::npos ? "" : err.substr(end + 1));
    }
    return err + "(no line of the bytes received)\n";
}

// Command 24, its reply of 0, then the server's exit. How the run must have
// ended differs from test to test, so the caller checks the exit.
[[nodiscard]] inline netside::Exit end_serving(netside::Process &p) {
    p.link.send_command(24);
    EXPECT_EQ(p.link.recv_int32("the reply to 24"), 0) << p.program();
    return p.wait();
}

// The end of a run whose commands print nothing: status 0, and nothing on
// either standard stream.
inline testing::AssertionResult quiet_end(const netside::Exit &e) {
    if (e.describe() == "exit status 0" && e.out.empty() && e.err.empty()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << e.describe() << ", stdout \"" << e.out << "\", stderr \"" << e.err
                                       << "\"";
}

}  // namespace servers
