// The server's own disk transfer area, where the directory search of the
// file-status command leaves what it found.
#pragma once
#include <bit>
#include <cstdint>

// The area is DOS's layout, least significant byte first, read in place.
static_assert(std::endian::native == std::endian::little);

#pragma pack(push, 1)
struct DIRSTRUCT {
    uint8_t Reserved[21];  // kept by the search for a later one
    uint8_t Attribute;
    uint16_t Time;  // DOS time: seconds / 2, minutes << 5, hours << 11
    uint16_t Date;  // DOS date: day, month << 5, (year - 1980) << 9
    uint32_t Size;
};

// The search also writes the name found after the fields above.
struct DTA_AREA {
    DIRSTRUCT entry;
    char name[13];
};
#pragma pack(pop)
static_assert(sizeof(DTA_AREA) == 43);

extern DTA_AREA DTA;

// Points the host's disk transfer area at DTA.
void setDTA();

// The calendar time (seconds since 1970) of a DOS time and date taken as
// local time, daylight saving time as the zone has it on that day; from
// 2106-02-07 06:28:14 Greenwich time on, that second.
uint32_t dos_stamp_seconds(uint16_t time, uint16_t date);
