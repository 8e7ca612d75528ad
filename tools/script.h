// Scripts of filer commands, one command a line:
//
//   # a comment, to the end of the line
//   $out = open_stream_out 0        names the first value of the reply
//   write_block $out "Hello\n"      text: \n \r \t \0 \\ \" \xNN
//   send_block 0x1000FFFE x"01 02"  bytes in hexadecimal
//   write_block $out "x=" + $x       records joined into one
//   13 $out "by code"               a command by its code
//   help [NAME]                     the commands and their items
//   quit (or exit)                  ends the session: the termination command
//
// Numbers are decimal, or hexadecimal after 0x, with an optional minus sign;
// they are sent as INT32, all 32 bits of them.  A line is checked against
// its command's request when it is read; a script is checked whole before
// anything is sent.
#pragma once
#include "commands.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct Value {
    bool is_record = false;
    int64_t number = 0;
    std::string bytes;
};

struct Arg {
    enum Kind { number, record, variable } kind = number;
    Value value;         // of a number or a record
    std::string name;    // of a variable, without the $
    std::string source;  // the argument as written
    std::vector<Arg> joined;  // records joined after this one with +
};

struct Statement {
    int line = 0;
    bool empty = true;            // a blank or comment line
    bool help = false;            // "help", with `topic` the name asked about
    bool quit = false;            // "quit" or "exit": sent as the termination command
    std::string topic;
    std::string target;           // the variable of "$name = ", if any
    int32_t code = 0;
    const CommandShape *command = nullptr;  // null: a code outside the server's table
    std::vector<Arg> args;
};

using Variables = std::map<std::string, Value>;

// The value of a hexadecimal digit, -1 for any other character.
int hex_digit(char ch);

// False with `error` set when the line is malformed or does not fit its
// command's request.
bool parse_line(Server server, const std::string &text, int line, Statement *out, std::string *error);

// Reads a whole script and checks that every variable is named before it is
// used.  False with `error` set ("FILE:LINE: ...") at the first fault.
bool load_script(Server server, const std::string &text, const std::string &file,
                 std::vector<Statement> *out, std::string *error);

// The values of the arguments, variables looked up and the kinds checked
// against the request.  False with `error` set.
bool resolve_args(const Statement &s, const Variables &vars, std::vector<Value> *values,
                  std::string *error);
