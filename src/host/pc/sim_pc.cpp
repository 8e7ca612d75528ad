// The simulated PC's software interrupts: a call finds its service in the
// modules' tables (sim_services.h), by interrupt and function.
#include "host/pc/sim_pc.h"
#include "host/pc/sim_services.h"
#include "host/pc/text_screen.h"

static const sim_service_table *const tables[] = {
    &dos_console_services,
    &dos_system_services,
    &dos_file_services,
    &bios_video_services,
    &bios_services,
};

static sim_routine find_service(uint8_t number, uint8_t function) {
    for (const sim_service_table *table : tables)
        for (size_t i = 0; i < table->count; i++) {
            const sim_service &s = table->entries[i];
            if (s.interrupt == number && (s.function == any_function || s.function == function))
                return s.run;
        }
    return nullptr;
}

bool sim_pc_interrupt(uint8_t number, regs *r) {
    sim_routine run = find_service(number, high(r->ax));
    if (run == nullptr) {
        if (number == 0x21) r->ax = 1;  // DOS: invalid function
        return true;
    }
    bool carry = run(r);
    screen_refresh();  // what the service changed on the screen, drawn once
    return carry;
}
