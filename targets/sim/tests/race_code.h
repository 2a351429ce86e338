#pragma once

#include <stdint.h>

// Increments *counter `rounds` times without any guard.
void race_count_up(volatile uint32_t* counter, uint32_t rounds);
extern volatile uint32_t race_marks;
