// What the tool tells of the commands: the list (--list, "help") and the
// answer to "help NAME", made from the commands' one description.
#pragma once
#include "commands.h"

#include <string>

// The server's commands with their request and reply items.
void print_commands(Server server);
// The answer to "help TOPIC": the commands a name or code stands for, what
// a word of the scripts does, or what the name is not.
void print_help(Server server, const std::string &topic);
