/*
 * Checks the hex helpers against values computed independently: single nibbles, two-character
 * bytes and whole texts. Each output starts at a sentinel, so the tests also show what a failing
 * call leaves written.
 */
#include <gtest/gtest.h>

#include <array>

#include "hex.h"

// Character 0 is left out. For every other char, the expected nibble comes from the three digit
// ranges, and 0x77 must survive each rejected character, so a failed call writes nothing.
TEST(Hex, NibblesOfEveryCharacter) {
    for(int c = 1; c < 256; c++) {
        uint8_t nibble = 0x77;
        const char ch = static_cast<char>(c);
        int expected = -1;
        if(ch >= '0' && ch <= '9') expected = ch - '0';
        if(ch >= 'a' && ch <= 'f') expected = ch - 'a' + 10;
        if(ch >= 'A' && ch <= 'F') expected = ch - 'A' + 10;
        EXPECT_EQ(hex_char_to_hex_nibble(ch, &nibble), expected >= 0) << c;
        EXPECT_EQ(nibble, expected >= 0 ? expected : 0x77) << c;
    }
}

TEST(Hex, BytesFromPairs) {
    uint8_t value = 0x11;
    EXPECT_TRUE(hex_char_to_uint8('a', 'F', &value));
    EXPECT_EQ(value, 0xAF);
    EXPECT_FALSE(hex_char_to_uint8('g', '0', &value));
    EXPECT_FALSE(hex_char_to_uint8('0', 'g', &value));
    EXPECT_EQ(value, 0xAF);
}

TEST(Hex, TextsToByteArrays) {
    struct Case {
        const char* text;
        bool result;
        std::array<uint8_t, 3> bytes; // the output, initially all 0xEE
    };
    const Case cases[] = {
        {"0aFf", true, {0x0A, 0xFF, 0xEE}},    {"0g", false, {0xEE, 0xEE, 0xEE}},
        {"abc", true, {0xAB, 0xEE, 0xEE}}, // a last single character is ignored
        {"", false, {0xEE, 0xEE, 0xEE}},       {"a", false, {0xEE, 0xEE, 0xEE}},
        {"12zz34", false, {0x12, 0xEE, 0xEE}}, // stops at the first bad pair
        {"00ff7f", true, {0x00, 0xFF, 0x7F}},
    };
    for(const Case& c : cases) {
        // Bytes are written pair by pair as they parse, so a failing text keeps those before its
        // bad pair: "12zz34" leaves 0x12 and then 0xEE, 0xEE.
        std::array<uint8_t, 3> bytes{0xEE, 0xEE, 0xEE};
        EXPECT_EQ(hex_chars_to_uint8(c.text, bytes.data()), c.result) << c.text;
        EXPECT_EQ(bytes, c.bytes) << c.text;
    }
}
