// command-doc: the reference of the filer commands, made from their one
// description (src/shared/command_descs.cpp).  Without arguments it prints
// docs/commands.md; with --man, the section of man/pryssor-net.1 that holds
// the values shared by many commands.  A test compares both with what is
// committed, so the reference cannot drift from the table.
#include "commands.h"
#include "shared/command_descs.h"

#include <cstdio>
#include <string>

// Turns the command table into Markdown or roff on standard output, each call of `out` giving one
// line, so the order of calls is the order of the document. `main` picks the writer: `markdown`
// goes from the shared values and result codes to a section for each command, while `man_section`
// stops after the result codes. For a section, `command_section` looks up the command as one
// server sees it and `item_rows` turns its item string into table rows.
static void out(const std::string &line) { printf("%s\n", line.c_str()); }

// The kinds that share the default (n, r, t, c, v, d) are all one INT32 and differ just in how a
// reply is shown. A new kind of record needs its own case here, or it would be documented as an
// INT32.
static const char *kind_text(char kind) {
    switch (kind) {
    case 's': case 'b': return "record";
    case 'k': return "record of 4 bytes";
    case 'f': return "record of 6 bytes";
    default: return "INT32";
    }
}

static std::string servers_text(const command_desc &d) {
    // Tested first: a command of both servers does not equal `by_hoxter` alone and would otherwise
    // come out as "mirrel only".
    if (d.servers == by_both) return "hoxter and mirrel";
    return d.servers == by_hoxter ? "hoxter only" : "mirrel only";
}

static void item_rows(const CommandShape &c, const char *direction, const char *shapes, Server server) {
    for (const ItemShape &item : items_of(shapes))
        out(std::string("| ") + direction + " | `" + item.name + "` | " + kind_text(item.kind) + " | " +
            meaning_of(server, c, item) + " |");
}

static void command_section(const command_desc &d) {
    // A command of both servers is described as hoxter's. The lookup below asks for a server whose
    // bit is set, and `commands_of` lists a command under exactly those servers, so it finds one.
    Server server = (d.servers & by_hoxter) ? Server::hoxter : Server::mirrel;
    const CommandShape *c = find_command(server, d.code);
    out("");
    out("## " + std::to_string(d.code) + " " + d.name);
    out("");
    std::string what = d.does;
    // The cast keeps a byte above 127 from reaching `toupper` as a negative number, which is
    // undefined.
    what[0] = (char)toupper((unsigned char)what[0]);
    out(what + ". Served by " + servers_text(d) + (d.ends_serving ? "; serving ends after the reply." : "."));
    out("");
    out("| | item | kind | meaning |");
    out("|---|---|---|---|");
    if (items_of(c->request).empty()) out("| request | (nothing after the code) | | |");
    item_rows(*c, "request", c->request, server);
    item_rows(*c, "reply", c->reply, server);
    // The shape found for mirrel already carries `mirrel_reply` as its reply. The request is not
    // repeated, since both servers share it.
    if (d.mirrel_reply != nullptr) {
        const CommandShape *m = find_command(Server::mirrel, d.code);
        out("");
        out("mirrel's reply differs:");
        out("");
        out("| | item | kind | meaning |");
        out("|---|---|---|---|");
        item_rows(*m, "reply", m->reply, Server::mirrel);
    }
}

static void markdown() {
    out("# The filer commands");
    out("");
    out("<!-- Made by command-doc from src/shared/command_descs.cpp: change the table, then");
    out("     build/command-doc > docs/commands.md (the test CommandTable.DocIsTheTable compares). -->");
    out("");
    out("Every request is the command's code, an INT32, then its request items in order;");
    out("every reply is its reply items in order, the result code last. An INT32 is the tag");
    out("4 and a 32-bit word, least significant byte first; a request's numbers count in");
    out("their low 16 bits unless the item says all 32 bits. A record is the tag 12, a");
    out("length word and the bytes, or the tag 8 alone when it is empty. A code no command");
    out("has ends serving without a reply (\"illegal filer command\").");
    out("");
    out("## Values many commands share");
    out("");
    for (int i = 0; i < shared_item_count; i++)
        out(std::string("- `") + shared_items[i].item + "`: " + shared_items[i].meaning + ".");
    out("");
    out("## Result codes");
    out("");
    out("The last item of every reply. Where mirrel's limits differ, its text is beside.");
    out("");
    out("| code | meaning | mirrel |");
    out("|---|---|---|");
    for (int i = 0; i < result_desc_count; i++) {
        const result_desc &r = result_descs[i];
        out("| " + std::to_string(r.code) + " | " + r.hoxter + " | " + (r.mirrel ? r.mirrel : "the same") + " |");
    }
    // Codes may have gaps: one without a description gives null and no section.
    for (int code = 0; code < command_codes; code++)
        if (const command_desc *d = command_desc_of(code)) command_section(*d);
}

// A line of text for roff: a minus sign before a number stays one.
static std::string roff(const std::string &text) {
    std::string r;
    // "-1 to 5" becomes "\-1 to 5"; a bare hyphen may be typeset as a hyphen, not a minus.
    for (char ch : text) r += ch == '-' ? "\\-" : std::string(1, ch);
    return r;
}

// Roff, for the man page: the shared values and the result codes.
static void man_section() {
    out(".SH VALUES");
    out("What the numbers of the commands mean; every command, its items and");
    out("the codes it answers are in docs/commands.md, and");
    out(".B help\\ NAME");
    out("tells them at the prompt.");
    for (int i = 0; i < shared_item_count; i++) {
        out(".TP");
        out(std::string(".B ") + shared_items[i].item);
        out(roff(shared_items[i].meaning) + ".");
    }
    out(".PP");
    out("Result codes, the last item of every reply:");
    for (int i = 0; i < result_desc_count; i++) {
        const result_desc &r = result_descs[i];
        out(".TP");
        // The sign is written apart from the digits so that it can be escaped: -3 gives "\-3".
        out(".B " + std::string(r.code < 0 ? "\\-" : "") + std::to_string(r.code < 0 ? -r.code : r.code));
        out(roff(std::string(r.hoxter) + (r.mirrel ? std::string(" (mirrel: ") + r.mirrel + ")" : "")) + ".");
    }
}

int main(int argc, char **argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    // An empty argument counts as none. The check precedes all output, and usage goes to standard
    // error, so a redirected document never receives it.
    if (argc > 2 || (mode != "" && mode != "--man")) {
        fprintf(stderr, "usage: command-doc [--man]\n");
        return 2;
    }
    if (mode == "--man") man_section();
    else markdown();
    return 0;
}
