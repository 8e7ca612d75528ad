// The rest logic of the PC's own ports, measured in this process: the real
// wait step against a status port that never becomes ready.
#pragma once

struct idle_ports_result {
    double cpu_ms_per_second;  // processor time used per second of waiting
    double polls_per_second;   // status reads per second
};

idle_ports_result idle_ports_measure(int seconds);
