// pryssor-net's --list and help: the commands and what their values mean, from
// the one description.
#include "help.h"
#include "session.h"

#include <string>
#include <vector>

namespace {

void print_command(const CommandShape &c) {
    std::string line = std::string(c.code < 10 ? " " : "").append(std::to_string(c.code)) + " " + c.name;
    for (const ItemShape &i : items_of(c.request)) line += i.kind == 's' ? " \"" + i.name + "\"" : " " + i.name;
    line += " ->";
    for (const ItemShape &i : items_of(c.reply)) line += " " + i.name;
    say(line);
}

}  // namespace

void print_commands(Server server) {
    for (const CommandShape &c : commands_of(server)) print_command(c);
}

void print_help(Server server, const std::string &topic) {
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
        return;
    }
    std::vector<const CommandShape *> found = commands_named(server, topic);
    for (const CommandShape *c : found) {
        print_command(*c);
        for (const std::string &line : meanings_of(server, *c)) say("   " + line);
    }
    if (!found.empty()) return;
    for (const auto &w : words) {
        if (topic == w.word) {
            say(w.text);
            return;
        }
    }
    Server other = server == Server::hoxter ? Server::mirrel : Server::hoxter;
    if (!commands_named(other, topic).empty()) {
        say(topic + " is a command of " + server_name(other) + ", not of " + server_name(server));
        return;
    }
    say(unknown_name(server, topic));
}
