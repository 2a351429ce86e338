/*
 * Applies one step of an exponential smoothing filter to a float sample.
 */
#include "dsp.h"

extern "C" float dsp_low_pass(float input, float previous, float alpha) {
    return alpha * previous + (1.0f - alpha) * input;
}
