// CRC-32 of a boot file or a memory image, as the trace and pryssor-net show
// it.
#include "shared/crc32.h"

// The table is built at the first use: 1 KiB that nobody pays for who never
// asks for a CRC.
static uint32_t table[256];

static void build_table() {
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
}

uint32_t crc32_update(uint32_t crc, const void *data, size_t n) {
    if (table[1] == 0) build_table();
    const unsigned char *p = (const unsigned char *)data;
    crc = ~crc;
    for (size_t i = 0; i < n; i++) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}
