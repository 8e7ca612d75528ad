// The boot that pryssor-net awaits, from its own settings and the server's
// command line.
#include "boot_plan.h"
#include "shared/server_options.h"

#include <cerrno>
#include <cstring>

namespace {

// What the server's own command line says about the boot: the boot file,
// and whether hoxter makes the analyse reset with its memory capture.  Read
// with the server's own option table: an option that takes a parameter is
// skipped with it, as the server skips it.
struct ServerLine {
    std::string boot_file;
    bool named = false;
    bool analyse = false;
    bool no_reset = false;
};

ServerLine read_server_line(Server server, const std::vector<std::string> &args) {
    std::span<const option_entry> table = server == Server::hoxter ? hoxter_options : mirrel_options;
    ServerLine line;
    for (size_t i = 0; i < args.size(); i++) {
        const option_entry *o = find_option(table, args[i].c_str());
        if (o == nullptr) continue;
        if (o->missing != nullptr) {
            if (i + 1 >= args.size()) break;  // the server refuses its command line
            if (o->role == option_role::boot_file) {
                line.boot_file = args[i + 1];
                line.named = true;
            }
            i++;
        } else if (o->role == option_role::analyse) {
            line.analyse = true;
        } else if (o->role == option_role::no_reset) {
            line.no_reset = true;
        }
    }
    return line;
}

}  // namespace

std::string server_boot_file(Server server, const std::vector<std::string> &args) {
    return read_server_line(server, args).boot_file;
}

BootPlan make_boot_plan(const Settings &s, std::optional<UnreadFile> *unread_file) {
    BootPlan plan;
    ServerLine line;
    if (!s.program.empty()) line = read_server_line(*s.server, s.args);
    std::string file = !s.boot_file.empty() ? s.boot_file : line.boot_file;
    plan.boots = line.named || !s.boot_file.empty() || s.boot_bytes.has_value();
    UnreadFile unread;
    if (!file.empty() && boot_file_unread(file, &unread)) {
        // Reading it would take what the server reads: the server has it.
        plan.length_known = false;
        plan.not_compared = file + " is " + unread.kind + ", which the server reads, not pryssor-net";
        *unread_file = unread;
    } else if (!file.empty()) {
        if (read_whole(file, &plan.file_bytes)) {
            plan.file_name = file;
            plan.bytes = plan.file_bytes.size();
        } else if (!s.boot_file.empty()) {
            refuse("cannot read the boot file " + file + ": " + strerror(errno));
        }
        // Most likely the server cannot read it either, and says so itself.
        else plan.length_known = false;
    }
    if (s.boot_bytes) {
        plan.bytes = *s.boot_bytes;
        plan.length_known = true;
    }
    // A server started apart is not seen: a memory image given for it says
    // that it captures memory.
    const size_t capture_peeks = 16384 / 4;
    if (s.peeks) plan.peeks = *s.peeks;
    else if (*s.server == Server::hoxter && line.named && line.analyse && !line.no_reset) plan.peeks = capture_peeks;
    else if (s.program.empty() && !s.memory_file.empty()) plan.peeks = capture_peeks;
    if (plan.peeks > 0) plan.boots = true;
    if (!s.memory_file.empty()) {
        if (!read_whole(s.memory_file, &plan.memory))
            refuse("cannot read the memory image " + s.memory_file + ": " + strerror(errno));
        plan.memory_name = s.memory_file;
    }
    return plan;
}
