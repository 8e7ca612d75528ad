// pryssor-net's --list and help: the commands and what their values mean, from
// the one description.
#include "help.h"
#include "session.h"
#include "terminal_text.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// In hoxter's list, the commands mirrel answers too, and whether with the
// same items.
std::string mirrel_mark(const CommandShape &c) {
    const CommandShape *m = find_command(Server::mirrel, c.code);
    if (m == nullptr) return "";
    bool same = std::string(m->request) == c.request && std::string(m->reply) == c.reply;
    return same ? "  [mirrel too]" : "  [mirrel too, its own items: --server mirrel]";
}

void print_command(const CommandShape &c, bool marked = false) {
    std::string line = std::string(c.code < 10 ? " " : "").append(std::to_string(c.code)) + " " + c.name;
    for (const ItemShape &i : items_of(c.request)) line += i.kind == 's' ? " \"" + i.name + "\"" : " " + i.name;
    line += " ->";
    for (const ItemShape &i : items_of(c.reply)) line += " " + i.name;
    say(line + (marked ? mirrel_mark(c) : ""));
}

}  // namespace

void print_commands(Server server, bool mark_mirrel) {
    for (const CommandShape &c : commands_of(server)) print_command(c, mark_mirrel && server == Server::hoxter);
}

namespace {

// What a name that is no command of `server` is: another server's, or near
// one of its own.
std::string not_a_command(Server server, const std::string &topic) {
    Server other = server == Server::hoxter ? Server::mirrel : Server::hoxter;
    if (!commands_named(other, topic).empty())
        return topic + " is a command of " + server_name(other) + ", not of " + server_name(server);
    return unknown_name(server, topic);
}

// The answer to "help TOPIC"; false when the topic is no command nor word.
// `alone`: without a session, where that is told as pryssor-net's failure.
bool answer_help(Server server, const std::string &topic, bool alone) {
    static const struct {
        const char *word, *text;
    } words[] = {
        {"help", "help [NAME]: the commands with their request and reply items, or those NAME stands for"},
        {"quit", "quit (or exit): ends the session with the termination command, 24 terminate"},
        {"exit", "exit (or quit): ends the session with the termination command, 24 terminate"},
    };
    if (topic.empty()) {
        print_commands(server);
        say(words[0].text);
        say(words[1].text);
        return true;
    }
    std::vector<const CommandShape *> found = commands_named(server, topic);
    for (const CommandShape *c : found) {
        print_command(*c);
        for (const std::string &line : meanings_of(server, *c)) say("   " + line);
    }
    if (!found.empty()) return true;
    for (const auto &w : words) {
        if (topic == w.word) {
            say(w.text);
            return true;
        }
    }
    if (alone) fprintf(stderr, "pryssor-net: %s\n", terminal_safe(not_a_command(server, topic)).c_str());
    else say(not_a_command(server, topic));
    return false;
}

}  // namespace

void print_help(Server server, const std::string &topic) { answer_help(server, topic, false); }

int help_without_server(Server server, const std::vector<std::string> &topics) {
    if (topics.empty()) return answer_help(server, "", true) ? 0 : 2;
    int status = 0;
    for (const std::string &topic : topics)
        if (!answer_help(server, topic, true)) status = 2;
    return status;
}

int list_commands(Server server, const std::vector<std::string> &names) {
    if (names.empty()) {
        print_commands(server, true);
        return 0;
    }
    int status = 0;
    for (const std::string &name : names) {
        std::vector<const CommandShape *> found = commands_named(server, name);
        for (const CommandShape *c : found) print_command(*c, server == Server::hoxter);
        if (!found.empty()) continue;
        fprintf(stderr, "pryssor-net: %s\n", terminal_safe(not_a_command(server, name)).c_str());
        status = 2;
    }
    return status;
}
