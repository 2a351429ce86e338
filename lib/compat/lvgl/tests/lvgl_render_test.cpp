/*
 * Registers one empty test case that holds no assertions.
 */
#include <gtest/gtest.h>
TEST(Lvgl, Placeholder) {}
