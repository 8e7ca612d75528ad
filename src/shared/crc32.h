// CRC-32 (the polynomial of Ethernet and zip files, reflected, 0xEDB88320),
// for telling boot files and memory images apart at a glance: the server's
// trace and the network-side tool show the same number for the same bytes.
#pragma once
#include <cstddef>
#include <cstdint>

// Extends `crc`, the CRC-32 of the bytes so far (0 for none), by `n` bytes.
uint32_t crc32_update(uint32_t crc, const void *data, size_t n);
