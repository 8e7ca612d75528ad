// The two servers, for tests that run the same cases on each.
#pragma once
#include <string>

namespace servers {

struct program {
    const char *name;
    const char *path;
    bool hoxter;  // rename, temporary files and the environment are hoxter's
};

inline const program hoxter{"hoxter", HOXTER_PATH, true};
inline const program mirrel{"mirrel", MIRREL_PATH, false};
inline const program *const both[] = {&hoxter, &mirrel};

// What a server says when the network closes its link: a line of its own
// naming the setting, then the raised error line's message.
inline std::string closed_link_message(const std::string &server, const std::string &setting = "fd:3") {
    return server + ": the network closed the link (PRYSSOR_LINK=" + setting + ")\n" +
           "Server terminated: error in pryssor system\n";
}

}  // namespace servers
