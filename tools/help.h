// What the tool tells of the commands: the list (--list, "help") and the
// answer to "help NAME", made from the commands' one description.
#pragma once
#include "commands.h"

#include <string>

#include <vector>

// The server's commands with their request and reply items; in hoxter's,
// with `mark_mirrel`, the commands mirrel answers too are marked.
void print_commands(Server server, bool mark_mirrel = false);
// --list NAME...: the commands the names (or codes) stand for, marked as
// above, or all of them for none; 2 when a name is no command (said on the
// standard error stream, with the nearest name), else 0.
int list_commands(Server server, const std::vector<std::string> &names);
// The answer to "help TOPIC": the commands a name or code stands for, what
// a word of the scripts does, or what the name is not.
void print_help(Server server, const std::string &topic);
// "pryssor-net help [NAME...]", with no server: each topic's answer; 2 when
// one is no command, else 0.
int help_without_server(Server server, const std::vector<std::string> &topics);
