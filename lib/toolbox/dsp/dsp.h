#pragma once
// Signal helpers for measurements.

#ifdef __cplusplus
extern "C" {
#endif

// First-order low-pass step: alpha · previous + (1 − alpha) · input. An alpha near 1 follows
// the input slowly.
float dsp_low_pass(float input, float previous, float alpha);

#ifdef __cplusplus
}
#endif
