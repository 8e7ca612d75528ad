// How a replay starts its server.  See replay_start.h.
#include "replay_start.h"
#include "boot_plan.h"
#include "terminal_text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns a trace that has been read, together with the user's settings, into a ReplayStart, and
// then turns that into environment entries for the server. replay_start_of settles the binary
// first, then the directory and confinement, and last looks for the boot file, returning false
// with a message at the first failure. By then the start may be partly filled, so it is fit for
// use after true alone. replay_environment works from the root and shared fields, so it has to run
// after a successful replay_start_of.
std::string last_component(const std::string &path) { return path.substr(path.find_last_of('/') + 1); }

// The server of that name installed beside this pryssor-net, else the name
// alone, which is looked up on PATH.
std::string installed(const std::string &name) {
    char self[PATH_MAX];
    // readlink writes no terminating NUL, hence the byte held back for self[n]. The target is an
    // absolute path, so strrchr finds a slash: /opt/bin/pryssor-net makes hoxter be tried as
    // /opt/bin/hoxter.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        std::string dir(self, strrchr(self, '/') - self);
        std::string beside = dir + "/" + name;
        if (access(beside.c_str(), X_OK) == 0) return beside;
    }
    return name;
}

bool is_directory(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string absolute(const std::string &path) {
    // With a null buffer realpath allocates the result, which is freed here. On failure the path
    // stays as given, and free of null does nothing.
    char *real = realpath(path.c_str(), nullptr);
    std::string out = real != nullptr ? real : path;
    free(real);
    return out;
}

}  // namespace

bool replay_start_of(const TraceRun &run, const std::string &names_read, const ReplaySettings &s,
                     const std::vector<std::string> &args, ReplayStart *start, std::string *error) {
    if (!s.program.empty()) {
        start->binary = s.program;
    } else {
        // The directory part is dropped, so /old/place/hoxter counts as hoxter and installed()
        // picks the file that is run.
        std::string named = run.command_line.empty() ? "" : last_component(run.command_line[0]);
        if (named != "hoxter" && named != "mirrel") {
            *error = s.trace + ": the trace names the program " +
                     (run.command_line.empty() ? std::string("(none)") : "\"" + shown(run.command_line[0]) + "\"") +
                     ", which is neither hoxter nor mirrel; a replay never runs a program a trace names: give the "
                     "SERVER to replay it against (pryssor-net --replay TRACE SERVER [ARG...])";
            return false;
        }
        start->binary = installed(named);
    }
    char cwd[PATH_MAX];
    start->directory = getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
    if (s.unconfined) {
        start->as_recorded = true;
        start->root = run.confined_to;
        // An empty record and the word "none" both give an empty shared list.
        bool none = run.environment.empty() || run.environment == "none";
        start->shared = none ? "" : run.environment;
        if (!start->root.empty() && !is_directory(start->root)) {
            *error = s.trace + ": the run was confined to " + shown(start->root) +
                     ", which is not a directory here: --unconfined replays it only where that directory is";
            return false;
        }
        start->how = start->root.empty() ? "unconfined, as recorded (--unconfined)"
                                         : "confined to " + shown(start->root) + ", as recorded (--unconfined)";
    } else {
        const char *users = getenv("PRYSSOR_ROOT");
        // --root wins over PRYSSOR_ROOT, which wins over the current directory; a PRYSSOR_ROOT set
        // to nothing counts as unset. The next line repeats this choice to name the source in
        // messages.
        std::string root = !s.root.empty() ? s.root : users != nullptr && *users != '\0' ? users : start->directory;
        std::string whose = !s.root.empty() ? "--root" : users != nullptr && *users != '\0' ? "PRYSSOR_ROOT" : "";
        if (!is_directory(root)) {
            *error = (whose.empty() ? "" : whose + " ") + shown(root) + " is not a directory; cannot replay";
            return false;
        }
        start->root = absolute(root);
        start->shared = names_read;
        start->how = "confined to " + shown(start->root) + (whose.empty() ? "" : " (" + whose + ")") +
                     ", which the replay may change";
    }
    // An empty name means there is no boot file to look for.
    std::string boot = run.boot ? server_boot_file(run.server, args) : "";
    struct stat st;
    if (!boot.empty() && stat(boot.c_str(), &st) != 0) {
        *error = "the boot file " + shown(boot) + " the run's command line names: " + strerror(errno) +
                 "; cannot replay";
        return false;
    }
    return true;
}

void replay_environment(const ReplayStart &start, netside::Options *o) {
    auto set = [o](const char *name, const std::string &value) {
        // An empty value becomes an entry without a value, which is distinct from one holding an
        // empty string.
        o->env.push_back({name, value.empty() ? std::nullopt : std::optional(value)});
    };
    set("PRYSSOR_ROOT", start.root);
    set("PRYSSOR_ENV", start.root.empty() ? "" : start.shared);
}
