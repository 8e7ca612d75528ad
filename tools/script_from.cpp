// pryssor-net --script-from: a traced run written as a script for -s, one
// command a line, with the stream identifiers in variables named as the
// demo script names them and the recorded reply as a comment under each.
#include "replay.h"
#include "session.h"
#include "trace_read.h"
#include "terminal_text.h"

#include <cctype>
#include <cstdio>
#include <map>

namespace {

// A record as a script writes it; the bytes a server skipped past its block
// as zero bytes.
std::string record_literal(const TraceItem &i) {
    // The two literals are joined with +, which the script parser folds back into one record when
    // it reads the line.
    std::string out = bytes_literal(i.bytes);
    if (i.skipped > 0) out += " + x\"" + netside::hex(std::string(i.skipped, '\0'), i.skipped) + "\"";
    return out;
}

// The name a stream gets: as the demo script has them ($out, $cmdline,
// $notes for "notes.txt"), made unique among the streams still open.
std::string stream_name(const TraceCommand &c) {
    // Indexed by code - 3, then by the number asked for: code 3 with 0 gives "in", code 4 with 1
    // gives "err". Other numbers fall through to the naming by file.
    static const char *const standard[2][2] = {{"in", "cmdline"}, {"out", "err"}};
    int64_t which = c.request.empty() ? 0 : c.request[0].number;
    if ((c.code == 3 || c.code == 4) && (which == 0 || which == 1)) return standard[c.code - 3][which];
    if (c.code == 2) return "temp";
    std::string name;
    const std::string &file = c.request.empty() ? "" : c.request[0].bytes;
    // Drops everything up to the last slash, backslash or colon; the loop then stops at the first
    // dot. "data/My-log.v2.txt" becomes my_log, and "2024.txt" becomes file2024. A name left
    // empty, as from ".rc", becomes "file".
    std::string base = file.substr(file.find_last_of("/\\:") == std::string::npos ? 0 : file.find_last_of("/\\:") + 1);
    for (char ch : base.substr(0, base.find('.')))
        name += std::isalnum((unsigned char)ch) ? (char)std::tolower((unsigned char)ch) : '_';
    return name.empty() || std::isdigit((unsigned char)name[0]) ? "file" + name : name;
}

// Follows the streams through the run, so commands must be written in trace order: `open` has to
// match what is open at each point.
struct Writer {
    Server server;
    std::map<int64_t, std::string> open;  // stream identifier -> its variable

    // Tries out, out2, out3 and so on until no open stream has the name. A closed stream's name is
    // free again, since the script simply assigns the variable anew.
    std::string unique(const std::string &name) {
        for (int n = 1;; n++) {
            std::string candidate = n == 1 ? name : name + std::to_string(n);
            bool taken = false;
            for (auto &[id, var] : open) taken = taken || var == candidate;
            if (!taken) return candidate;
        }
    }

    std::string command_line(const TraceCommand &c, const CommandShape &shape) {
        std::vector<ItemShape> request = items_of(shape.request);
        std::string line = shape.name;
        for (size_t i = 0; i < c.request.size(); i++) {
            const TraceItem &item = c.request[i];
            // An identifier that no earlier command in the trace opened stays a plain number;
            // load_script would refuse a variable not yet named.
            bool stream = i < request.size() && request[i].name == "stream_id" && open.count(item.number);
            line += ' ';
            if (item.kind == TraceItem::record) line += record_literal(item);
            else if (stream) line.append("$").append(open[item.number]);
            else line += std::to_string(item.number);
        }
        return line;
    }

    void write(const TraceCommand &c);
};

std::string reply_comment(const TraceCommand &c, const CommandShape &shape) {
    std::vector<ItemShape> reply = items_of(shape.reply);
    std::string out = "#   ->";
    for (size_t i = 0; i < c.reply.size(); i++)
        out.append(" ").append(i < reply.size() ? reply[i].name : "item").append("=").append(trace_item_text(c.reply[i]));
    return out;
}

// Writes one command in one of three forms: a bare code when the table lacks it and it has no
// arguments, a comment when the request does not fit its shape, or else a full script line with
// its reply beneath.
void Writer::write(const TraceCommand &c) {
    const CommandShape *shape = c.has_code ? find_command(server, c.code) : nullptr;
    // The same count of items that check_request asks for, so a line written in full has the
    // number of arguments the parser expects.
    bool whole = shape != nullptr && c.request.size() == items_of(shape->request).size();
    for (const TraceItem &i : c.request) whole = whole && i.kind != TraceItem::wrong_tag;
    if (shape == nullptr && c.has_code && c.request.empty()) {
        say(std::to_string(c.code) + "    # trace line " + std::to_string(c.line) + ": " + c.name + ", no reply");
        return;
    }
    if (!whole) {
        say("# trace line " + std::to_string(c.line) + ", not a request a script can send: " + trace_line_of(c));
        return;
    }
    // An open counts as successful when the last reply value is 0, and the first value is then the
    // new identifier. A failed open gets no variable, so no name is used up.
    bool opens = c.code >= 1 && c.code <= 4 && !c.reply.empty() && c.reply.back().number == 0;
    std::string target;
    if (opens) {
        target = unique(stream_name(c));
        // Entered after unique has chosen, or the new name would clash with itself.
        open[c.reply[0].number] = target;
    }
    say((target.empty() ? "" : "$" + target + " = ") + command_line(c, *shape));
    say(c.replied ? reply_comment(c, *shape) : "#   -> no reply");
    // The stream is forgotten only after its closing line is written, because command_line needs
    // the variable's name for that line. A close that failed keeps it.
    if (c.code == 11 && c.replied && c.reply.back().number == 0) open.erase(c.request[0].number);
}

}  // namespace

int script_from_trace(const std::string &trace) {
    TraceFile file;
    std::string error, note;
    if (!file.open(trace, &error, &note)) {
        fprintf(stderr, "pryssor-net: %s\n", terminal_safe(error).c_str());
        return 2;
    }
    const TraceRun &run = file.run();
    // What the trace chose is written as quoted, escaped strings, whose
    // bytes cannot end the comment and start a command of the script.
    std::string started;
    for (const std::string &w : run.command_line) {
        started += ' ';
        started += bytes_literal(w);
    }
    say("# The commands of a run of " + bytes_literal(run.program) + ", from the trace " + bytes_literal(trace) +
        " (pryssor-net --script-from).");
    if (!note.empty()) say("# " + bytes_literal(note) + ".");
    say("# The run was started as:" + started);
    say("# Each command's recorded reply is the comment under it.");
    Writer w{run.server, {}};
    TraceFile::Cursor commands(file);
    for (TraceCommand c; commands.next(&c);) w.write(c);
    if (run.ended) say("# end: " + bytes_literal(run.ending) + ", status " + std::to_string(run.status));
    return 0;
}
