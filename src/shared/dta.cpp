// The server's own disk transfer area, setDTA, and a DOS time stamp in seconds.
#include "shared/dta.h"
#include "host/files/dos_search.h"

#include <ctime>

static_assert(sizeof(DTA_AREA) == dos_dta_size);

DTA_AREA DTA;

void setDTA() { dos_set_dta(&DTA); }

uint32_t dos_stamp_seconds(uint16_t time, uint16_t date) {
    struct tm t {};
    t.tm_hour = time >> 11;
    t.tm_min = (time >> 5) & 0x3F;
    t.tm_sec = (time & 0x1F) * 2;
    t.tm_year = (date >> 9) + 80;
    t.tm_mon = ((date >> 5) & 0x0F) - 1;
    t.tm_mday = date & 0x1F;
    t.tm_isdst = -1;
    // Stamps from early 2106 on do not fit in 32 bits; cut off there, they
    // keep their order instead of wrapping to 1970.
    const time_t latest = 0xFFFFFFFE;  // the largest even second that fits
    time_t seconds = mktime(&t);
    return (uint32_t)(seconds > latest ? latest : seconds);
}
