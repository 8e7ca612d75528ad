// Reading scripts of filer commands: one command a line, with its names and
// values.
#include "script.h"

#include <cctype>

// Parses script text into Statements and later turns their arguments into Values. load_script
// splits the text into lines, and parse_line reads a line through a Cursor that the take_
// functions move forward. check_request then compares the arguments with the command's request as
// far as literals allow. What a variable holds is unknown until resolve_args gets the variables,
// so the kinds are checked again there. A failing take_ function leaves its message in the Cursor,
// from which parse_line copies it. hex_digit answers -1 for anything that is not a hexadecimal
// digit, and the callers test for that.
int hex_digit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

namespace {

struct Cursor {
    explicit Cursor(const std::string &t) : text(t) {}
    // A reference, not a copy: the string has to outlive the Cursor.
    const std::string &text;
    size_t at = 0;
    std::string error;

    void skip_blanks() {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r')) at++;
    }
    // Moves past blanks as a side effect, which callers rely on to stand at the next argument. A #
    // inside quotes is not taken for a comment, because take_text has already consumed it.
    bool at_end() {
        skip_blanks();
        return at >= text.size() || text[at] == '#';
    }
    // NUL stands for the end of the text, so callers can compare the result without a bounds
    // check.
    char peek() const { return at < text.size() ? text[at] : '\0'; }
    bool fail(const std::string &why) {
        // The first message is kept, and the false result lets callers return the failure in one
        // step.
        if (error.empty()) error = why;
        return false;
    }
};

// The cast matters: isalnum is undefined for negative values, which bytes above 127 can be where
// char is signed.
bool is_name_char(char c) { return std::isalnum((unsigned char)c) || c == '_'; }

// May return an empty string without moving; callers test for that where a name is required.
std::string take_name(Cursor &c) {
    size_t start = c.at;
    while (c.at < c.text.size() && is_name_char(c.text[c.at])) c.at++;
    return c.text.substr(start, c.at - start);
}

// A number that fits 32 bits, signed or not: -2147483648 .. 4294967295.
bool take_number(Cursor &c, int64_t *v) {
    size_t start = c.at;
    bool negative = false;
    if (c.peek() == '-' || c.peek() == '+') negative = c.text[c.at++] == '-';
    int base = 10;
    if (c.peek() == '0' && c.at + 1 < c.text.size() && (c.text[c.at + 1] == 'x' || c.text[c.at + 1] == 'X')) {
        base = 16;
        c.at += 2;
    }
    int64_t value = 0;
    size_t digits = 0;
    for (; c.at < c.text.size(); c.at++, digits++) {
        int d = hex_digit(c.text[c.at]);
        // hex_digit also accepts a to f, so the base test ends a decimal number there: 12a stops
        // at a, and the check after the loop refuses it.
        if (d < 0 || d >= base) break;
        value = value * base + d;
        // Testing after each digit keeps value small enough that the next multiplication cannot
        // overflow 64 bits.
        if (value > 0xFFFFFFFFLL) return c.fail("a number beyond 32 bits");
    }
    // No digits covers a lone sign and a bare 0x. The message quotes the text from the sign up to
    // the next blank, or to the end if there is none.
    if (digits == 0 || (c.at < c.text.size() && is_name_char(c.text[c.at]))) {
        size_t end = c.text.find_first_of(" \t", start);
        return c.fail("not a number: " + c.text.substr(start, end == std::string::npos ? end : end - start));
    }
    if (negative) value = -value;
    // The loop allows magnitudes up to 4294967295, so the lower bound needs its own test:
    // -2147483648 passes and -2147483649 fails.
    if (value < -0x80000000LL) return c.fail("a number beyond 32 bits");
    *v = value;
    return true;
}

// Expects the cursor on the opening quote. Bytes are appended as they are read, so a failure
// leaves a partial result.
bool take_text(Cursor &c, std::string *bytes) {
    c.at++;  // the opening quote
    for (;;) {
        if (c.at >= c.text.size()) return c.fail("text without its closing quote");
        char ch = c.text[c.at++];
        if (ch == '"') return true;
        if (ch != '\\') {
            bytes->push_back(ch);
            continue;
        }
        if (c.at >= c.text.size()) return c.fail("text without its closing quote");
        char e = c.text[c.at++];
        switch (e) {
        case 'n': bytes->push_back('\n'); break;
        case 'r': bytes->push_back('\r'); break;
        case 't': bytes->push_back('\t'); break;
        // A real NUL byte goes into the record. There are no octal escapes: \012 gives NUL
        // followed by the characters 1 and 2.
        case '0': bytes->push_back('\0'); break;
        case '\\': bytes->push_back('\\'); break;
        case '"': bytes->push_back('"'); break;
        // Takes exactly two digits, so \x41B is the byte 4 * 16 + 1 = 65, an A, followed by a
        // plain B.
        case 'x': {
            int hi = c.at < c.text.size() ? hex_digit(c.text[c.at]) : -1;
            int lo = c.at + 1 < c.text.size() ? hex_digit(c.text[c.at + 1]) : -1;
            if (hi < 0 || lo < 0) return c.fail("\\x wants two hexadecimal digits");
            bytes->push_back((char)(hi * 16 + lo));
            c.at += 2;
            break;
        }
        default: return c.fail(std::string("unknown escape \\") + e);
        }
    }
}

bool take_hex_bytes(Cursor &c, std::string *bytes) {
    c.at += 2;  // x"
    // Holds the first digit of a pair, or -1 between pairs. Spaces may fall even inside a pair, so
    // x"4 1" is the single byte 0x41.
    int high = -1;
    for (;;) {
        if (c.at >= c.text.size()) return c.fail("bytes without their closing quote");
        char ch = c.text[c.at++];
        if (ch == '"') break;
        if (ch == ' ') continue;
        int d = hex_digit(ch);
        if (d < 0) return c.fail(std::string("not a hexadecimal digit in x\"...\": ") + ch);
        if (high < 0) {
            high = d;
        } else {
            bytes->push_back((char)(high * 16 + d));
            high = -1;
        }
    }
    if (high >= 0) return c.fail("an odd number of hexadecimal digits in x\"...\"");
    return true;
}

bool take_term(Cursor &c, Arg *a) {
    char ch = c.peek();
    if (ch == '$') {
        c.at++;
        a->kind = Arg::variable;
        a->name = take_name(c);
        return a->name.empty() ? c.fail("$ without a name") : true;
    }
    if (ch == '"') {
        a->kind = Arg::record;
        a->value.is_record = true;
        return take_text(c, &a->value.bytes);
    }
    // The quote is what marks bytes; an x without it falls through to take_number and is reported
    // as not a number.
    if (ch == 'x' && c.at + 1 < c.text.size() && c.text[c.at + 1] == '"') {
        a->kind = Arg::record;
        a->value.is_record = true;
        return take_hex_bytes(c, &a->value.bytes);
    }
    a->kind = Arg::number;
    return take_number(c, &a->value.number);
}

// A term, or records joined with +; literals alone are joined at once.
bool take_arg(Cursor &c, Arg *a) {
    if (!take_term(c, a)) return false;
    for (;;) {
        // Remembered so that blanks not followed by + are given back, which keeps them out of the
        // source text parse_line cuts for the argument.
        size_t before = c.at;
        c.skip_blanks();
        if (c.peek() != '+') {
            c.at = before;
            break;
        }
        c.at++;
        c.skip_blanks();
        Arg next;
        if (!take_term(c, &next)) return false;
        a->joined.push_back(next);
    }
    if (a->joined.empty()) return true;
    // Folding needs literals throughout: "a" + x"42" becomes the single record aB with nothing
    // joined. With a variable among them, as in "a" + $v, the parts stay separate for resolve_args
    // to join.
    bool literal = a->kind == Arg::record;
    for (const Arg &part : a->joined) literal = literal && part.kind == Arg::record;
    if (a->kind == Arg::number) return c.fail("+ joins records, not numbers");
    for (const Arg &part : a->joined)
        if (part.kind == Arg::number) return c.fail("+ joins records, not numbers");
    if (literal) {
        for (const Arg &part : a->joined) a->value.bytes += part.value.bytes;
        a->joined.clear();
    }
    return true;
}

const char *kind_wanted(char kind) { return kind == 's' ? "a record (\"text\" or x\"bytes\")" : "a number"; }

// The arguments against the request: their count, and the kinds of literals.
bool check_request(const Statement &s, Cursor &c) {
    std::vector<ItemShape> items = items_of(s.command->request);
    if (s.args.size() != items.size()) {
        std::string list;
        for (const ItemShape &i : items) list += " " + i.name;
        return c.fail(std::string(s.command->name) + " takes " + std::to_string(items.size()) +
                      " argument" + (items.size() == 1 ? "" : "s") + (list.empty() ? "" : ":" + list));
    }
    for (size_t i = 0; i < items.size(); i++) {
        const Arg &a = s.args[i];
        // A lone variable may hold either kind, so it is left for resolve_args.
        if (a.kind == Arg::variable && a.joined.empty()) continue;
        // A join counts as a record even when it starts with a variable, since resolve_args
        // refuses numbers in it.
        if ((items[i].kind == 's') != (a.kind == Arg::record || !a.joined.empty()))
            return c.fail(std::string(s.command->name) + ": " + items[i].name + " wants " +
                          kind_wanted(items[i].kind));
    }
    return true;
}

}  // namespace

bool parse_line(Server server, const std::string &text, int line, Statement *out, std::string *error) {
    Statement s;
    s.line = line;
    Cursor c(text);
    // A blank or comment line succeeds, with its line number set and empty left as it was;
    // load_script drops such statements.
    if (c.at_end()) {
        *out = s;
        return true;
    }
    s.empty = false;
    if (c.peek() == '$') {
        c.at++;
        s.target = take_name(c);
        c.skip_blanks();
        if (s.target.empty() || c.peek() != '=') {
            *error = "expected \"$name = command ...\"";
            return false;
        }
        c.at++;
        c.skip_blanks();
    }
    if (std::isdigit((unsigned char)c.peek()) || c.peek() == '-') {
        int64_t code;
        if (!take_number(c, &code)) {
            *error = c.error;
            return false;
        }
        s.code = (int32_t)code;
        // A code may find no command. The statement is still accepted, but its arguments are then
        // not checked for count or kind.
        s.command = find_command(server, s.code);
    } else {
        std::string word = take_name(c);
        if (word.empty()) {
            *error = "expected a command name or code";
            return false;
        }
        // help, quit and exit are special only without a target; after "$name =" they are looked
        // up like other command names.
        if (word == "help" && s.target.empty()) {
            s.help = true;
            c.skip_blanks();
            s.topic = take_name(c);
            *out = s;
            return true;
        }
        if ((word == "quit" || word == "exit") && s.target.empty()) {
            if (!c.at_end()) {
                *error = word + " takes no arguments";
                return false;
            }
            // quit is also filled in as command 24. It returns before check_request, so the test
            // above is what refuses arguments.
            s.quit = true;
            s.code = 24;
            s.command = find_command(server, 24);
            *out = s;
            return true;
        }
        std::string why;
        s.command = find_command(server, word, &why);
        if (s.command == nullptr) {
            *error = why;
            return false;
        }
        s.code = s.command->code;
    }
    while (!c.at_end()) {
        // at_end has just skipped blanks, so the character before the cursor shows whether there
        // were any. In 1"a" the number ends at the quote, and this test refuses the second
        // argument.
        if (c.at < text.size() && c.at > 0 && !std::isspace((unsigned char)text[c.at - 1])) {
            *error = "arguments are separated by blanks";
            return false;
        }
        Arg a;
        size_t start = c.at;
        if (!take_arg(c, &a)) {
            *error = c.error;
            return false;
        }
        a.source = text.substr(start, c.at - start);
        s.args.push_back(a);
    }
    if (s.command != nullptr && !check_request(s, c)) {
        *error = c.error;
        return false;
    }
    *out = s;
    return true;
}

bool load_script(Server server, const std::string &text, const std::string &file,
                 std::vector<Statement> *out, std::string *error) {
    // Presence of the key is what counts; the stored bool is not read.
    std::map<std::string, bool> named;
    size_t start = 0;
    // With <=, a last line without a newline is still read. After a final newline this gives one
    // more empty line, which adds no statement.
    for (int line = 1; start <= text.size(); line++) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string why;
        Statement s;
        if (!parse_line(server, text.substr(start, end - start), line, &s, &why)) {
            *error = file + ":" + std::to_string(line) + ": " + why;
            return false;
        }
        for (const Arg &arg : s.args) {
            // An argument holds its own first term and keeps the rest in joined, so both are
            // gathered to check every variable.
            std::vector<Arg> terms = arg.joined;
            terms.push_back(arg);
            for (const Arg &a : terms) {
                if (a.kind == Arg::variable && !named.count(a.name)) {
                    *error = file + ":" + std::to_string(line) + ": $" + a.name + " is used before it is named";
                    return false;
                }
            }
        }
        // Named after the arguments are checked, so $a = command $a fails unless an earlier line
        // named $a.
        if (!s.target.empty()) named[s.target] = true;
        if (!s.empty) out->push_back(s);
        start = end + 1;
    }
    return true;
}

// The value of a term: a literal, or what a variable holds.
static bool term_value(const Arg &a, const Variables &vars, Value *v, std::string *error) {
    if (a.kind != Arg::variable) {
        *v = a.value;
        return true;
    }
    auto found = vars.find(a.name);
    if (found == vars.end()) {
        *error = "$" + a.name + " has no value";
        return false;
    }
    *v = found->second;
    return true;
}

// Values come out in argument order. On failure the list holds those resolved before the bad
// argument.
bool resolve_args(const Statement &s, const Variables &vars, std::vector<Value> *values,
                  std::string *error) {
    // Without a command there are no shapes, and the kind check below is skipped.
    std::vector<ItemShape> items = s.command ? items_of(s.command->request) : std::vector<ItemShape>{};
    values->clear();
    for (size_t i = 0; i < s.args.size(); i++) {
        const Arg &a = s.args[i];
        Value v;
        if (!term_value(a, vars, &v, error)) return false;
        for (const Arg &part : a.joined) {
            Value more;
            if (!term_value(part, vars, &more, error)) return false;
            // take_arg refuses literal numbers in a join, so the number came from a variable: the
            // new part if v is still a record, otherwise the first term.
            if (!v.is_record || !more.is_record) {
                *error = "+ joins records, and $" + (v.is_record ? part.name : a.name) + " holds a number";
                return false;
            }
            v.bytes += more.bytes;
        }
        // check_request has already settled literals and joins, so a mismatch here comes from a
        // lone variable, which the message can name.
        if (i < items.size() && (items[i].kind == 's') != v.is_record) {
            *error = std::string(s.command->name) + ": " + items[i].name + " wants " + kind_wanted(items[i].kind) +
                     ", and $" + a.name + " holds " + (v.is_record ? "a record" : "a number");
            return false;
        }
        values->push_back(v);
    }
    return true;
}
