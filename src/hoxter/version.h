// Host-dependent start and end of the server (host_begin, host_end), the
// break and the link error (sys_break, sys_error), and the host sides of the
// host services that are hoxter's own.
#pragma once
#include <cstdint>
#include "shared/host_calls.h"

void host_begin();
[[noreturn]] void host_end(int16_t status);
[[noreturn]] void sys_break();
void sys_error();

// ---- Rename and environment (the keyboard, clock, command and file-time
// services both servers share are in shared/host_calls.h) ----

int16_t rename_file_call(char *old_name, int16_t old_length, char *new_name, int16_t new_length);
int16_t read_environment_call(char *name, int16_t name_length, char *value,
                              int16_t *value_length);

// ---- The PC's memory, registers, interrupts and ports ----

int16_t send_block_call(int32_t destination, const char *buffer, int16_t length,
                        int16_t *bytes_written);
int16_t receive_block_call(int32_t source, int16_t length, char *buffer, int16_t *bytes_read);
int16_t read_regs_call(char *buffer, int16_t *length);
int16_t port_read_call(int16_t address, int16_t *value);
int16_t port_write_call(int16_t address, int16_t value);
