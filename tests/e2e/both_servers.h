// The two servers, for tests that run the same cases on each.
#pragma once

namespace servers {

struct program {
    const char *name;
    const char *path;
    bool hoxter;  // rename, temporary files and the environment are hoxter's
};

inline const program hoxter{"hoxter", HOXTER_PATH, true};
inline const program mirrel{"mirrel", MIRREL_PATH, false};
inline const program *const both[] = {&hoxter, &mirrel};

}  // namespace servers
