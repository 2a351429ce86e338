// Image-side code of the race test: a read-modify-write of plain memory, built like image code
// (with the stress instrumentation in a stress build).
#include "race_code.h"

void race_count_up(volatile uint32_t* counter, uint32_t rounds) {
    for(uint32_t i = 0; i < rounds; ++i) {
        const uint32_t seen = *counter;
        // A branch between the read and the write: two basic blocks, as most real code has.
        if((seen & 7u) == 7u) race_marks = race_marks + 1;
        *counter = seen + 1;
    }
}

volatile uint32_t race_marks = 0;
