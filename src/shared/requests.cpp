// The protocol sides that both servers share: each reads its request items
// in order, calls its host side and writes the reply.  A wrong tag stops it
// before any reply, returning 17 (record) or 18 (INT32); otherwise go_on.
#include "shared/requests.h"
#include "shared/host_calls.h"
#include "shared/items.h"
#include "shared/stream_calls.h"

// Turns one request on the link into one host call and one reply, keeping no state of its own
// between commands. Out-values go back first and the host call's result code last, so the network
// must read them in that order. A failing result code is still an answer: it travels in the reply
// and go_on is returned, while a wrong tag returns before the host call has run. serve_command
// treats a return other than go_on as the end of serving.
int16_t terminate() {
    write_integer(terminate_call());
    return go_on;
}

int16_t open_file(int16_t lifetime) {
    // One byte more than a block, since open_file_call puts a NUL at filename[length].
    char filename[block_limit + 1];
    int16_t length, access_method, open_mode, exist_mode, record_length, stream_id;
    if (!read_record(&length, filename)) return 17;
    // || stops at the first wrong tag, so the items after it stay unread.
    if (!read_integer(&access_method) || !read_integer(&open_mode) ||
        !read_integer(&exist_mode) || !read_integer(&record_length))
        return 18;
    int16_t result = open_file_call(filename, length, access_method, open_mode, exist_mode,
                                    record_length, &stream_id, lifetime);
    // This is -1 when an argument is refused or no entry is free. After a 99 it is the number of
    // the entry tried, which stays free, so the network must go by the result.
    write_integer(stream_id);
    write_integer(result);
    return go_on;
}

int16_t open_stream(int16_t open_mode) {
    int16_t std_stream_no, stream_id;
    if (!read_integer(&std_stream_no)) return 18;
    int16_t result = open_stream_call(std_stream_no, &stream_id, open_mode);
    write_integer(stream_id);
    write_integer(result);
    return go_on;
}

int16_t close_stream() {
    int16_t stream_id, close_mode;
    if (!read_integer(&stream_id) || !read_integer(&close_mode)) return 18;
    write_integer(close_stream_call(stream_id, close_mode));
    return go_on;
}

int16_t stream_access() {
    int16_t stream_id, access_method;
    if (!read_integer(&stream_id)) return 18;
    int16_t result = stream_access_call(stream_id, &access_method);
    write_integer(access_method);
    write_integer(result);
    return go_on;
}

int16_t stream_status() {
    int16_t stream_id;
    if (!read_integer(&stream_id)) return 18;
    write_integer(stream_status_call(stream_id));
    return go_on;
}

int16_t stream_length() {
    int16_t stream_id;
    int32_t length;
    if (!read_integer(&stream_id)) return 18;
    int16_t result = stream_length_call(stream_id, &length);
    // stream_length_call presets -1, so an invalid stream answers -1 and then 8.
    write_long_integer(length);
    write_integer(result);
    return go_on;
}

int16_t stream_seek() {
    int16_t stream_id;
    int32_t offset;
    if (!read_integer(&stream_id) || !read_long_integer(&offset)) return 18;
    write_integer(stream_seek_call(stream_id, offset));
    return go_on;
}

int16_t set_result() {
    int16_t value;
    if (!read_integer(&value)) return 18;
    write_integer(set_result_call(value));
    return go_on;
}

int16_t read_key(int16_t wait) {
    int16_t chr;
    int16_t result = read_key_call(&chr, wait);
    write_integer(chr);
    write_integer(result);
    return go_on;
}

int16_t read_time() {
    int32_t seconds;
    int16_t result = read_time_call(&seconds);
    write_long_integer(seconds);
    write_integer(result);
    return go_on;
}

int16_t run_command() {
    char text[block_limit + 1];
    int16_t length;
    if (!read_record(&length, text)) return 17;
    write_integer(run_command_call(text, length));
    return go_on;
}

int16_t call_interrupt() {
    int16_t intrpt_no, in_length, flag, out_length;
    char input[block_limit + 1], output[block_limit + 1];
    if (!read_integer(&intrpt_no)) return 18;
    // 17 here against 18 above tells which of the two items had the wrong tag.
    if (!read_record(&in_length, input)) return 17;
    int16_t result = call_interrupt_call(intrpt_no, input, in_length, &flag, output, &out_length);
    write_integer(flag);
    write_record(out_length, output);
    write_integer(result);
    return go_on;
}
