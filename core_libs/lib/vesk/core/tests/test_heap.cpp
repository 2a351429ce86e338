/*
 * Checks the image's heap through its allocator calls. Most cases run inside a booted image before
 * the scheduler via run_before_scheduler, and the host asserts on captured locals after the run
 * ends. The misuse cases each boot a fresh image, call their misuse right after start_runtime and
 * look for a crash head with context "[main] ", because no thread exists yet.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <FreeRTOS.h>
#include <vesk/core/vesk_memmgr.h>

#include "runtime_boot.hpp"

using namespace vesk::test;

namespace {

// The image's allocator as the host reaches it (malloc and free here are the host's).
void* image_malloc(size_t size) {
    return pvPortMalloc(size);
}

void image_free(void* block) {
    vPortFree(block);
}

// Returns true for size zero and stops at the first non-zero byte.
bool all_zero(const void* block, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(block);
    for(size_t i = 0; i < size; i++) {
        if(bytes[i]) return false;
    }
    return true;
}

} // namespace

TEST(Heap, RegionSizeAndFiguresOfTheBuild) {
    size_t total = 0, free_before = 0, free_after = 0, minimum = 0;
    run_before_scheduler([&] {
        total = memmgr_get_total_heap();
        free_before = memmgr_get_free_heap();
        void* block = image_malloc(1000);
        free_after = memmgr_get_free_heap();
        image_free(block);
        minimum = memmgr_get_minimum_free_heap();
    });
    EXPECT_EQ(total, 2129400u);
    // A 1000-byte request is expected to take 1008 bytes of free heap, the payload plus 8.
    EXPECT_EQ(free_before - free_after, 1008u);
    // The minimum is read after the free, yet must not exceed free_after, so it keeps the lowest
    // point reached rather than the current figure.
    EXPECT_LE(minimum, free_after);
}

TEST(Heap, AdjacentFreesMergeIntoOneBlock) {
    void* a = nullptr;
    void* merged = nullptr;
    bool zeroed = false;
    run_before_scheduler([&] {
        a = image_malloc(120);
        void* b = image_malloc(120);
        // fence is taken after b, so the freed run of a and b has a used block on that side.
        void* fence = image_malloc(8);
        memset(a, 0xAA, 120);
        memset(b, 0xBB, 120);
        image_free(a);
        image_free(b);
        // Both payloads and the header between them: 2 * 128 - 8 bytes of payload.
        merged = image_malloc(248);
        // a and b were filled with 0xAA and 0xBB before the free, so an all-zero result shows the
        // block is cleared when handed out.
        zeroed = all_zero(merged, 248);
        image_free(merged);
        image_free(fence);
    });
    // The 248-byte request landing at a's address shows that the two freed blocks became one block
    // starting at a.
    EXPECT_EQ(merged, a);
    EXPECT_TRUE(zeroed);
}

TEST(Heap, ReallocKeepsContentAndZeroesTheRest) {
    bool kept = false, rest_zero = false, from_none_zero = false;
    // Starts as a non-null value, so the final check passes only if realloc to size zero really
    // returns null.
    void* shrunk_to_none = reinterpret_cast<void*>(1);
    run_before_scheduler([&] {
        auto* block = static_cast<uint8_t*>(image_malloc(16));
        for(int i = 0; i < 16; i++) block[i] = static_cast<uint8_t>(i + 1);
        auto* grown = static_cast<uint8_t*>(memmgr_realloc(block, 64));
        kept = true;
        for(int i = 0; i < 16; i++) kept = kept && grown[i] == i + 1;
        rest_zero = all_zero(grown + 16, 48);
        // A realloc from null behaves as a fresh allocation and is expected to come back zeroed.
        void* fresh = memmgr_realloc(nullptr, 32);
        from_none_zero = all_zero(fresh, 32);
        image_free(fresh);
        shrunk_to_none = memmgr_realloc(grown, 0);
    });
    EXPECT_TRUE(kept);
    EXPECT_TRUE(rest_zero);
    EXPECT_TRUE(from_none_zero);
    EXPECT_EQ(shrunk_to_none, nullptr);
}

TEST(Heap, MinimumEverFreeNeverRises) {
    size_t low = 0, after = 0, free_now = 0;
    run_before_scheduler([&] {
        // The low point is taken while the big block is held; freeing it, and freeing null, must
        // leave that figure unchanged.
        void* big = image_malloc(100000);
        low = memmgr_get_minimum_free_heap();
        image_free(big);
        image_free(nullptr);
        after = memmgr_get_minimum_free_heap();
        free_now = memmgr_get_free_heap();
    });
    EXPECT_EQ(after, low);
    EXPECT_GT(free_now, after);
}

// name labels the generated test, misuse runs in the image's start-up code, and message is the
// text expected after "[main] ".
struct HeapCrash {
    const char* name;
    void (*misuse)();
    const char* message;
};

class HeapMisuse : public ::testing::TestWithParam<HeapCrash> {};

TEST_P(HeapMisuse, Crashes) {
    ImageWorld world([] {
        start_runtime();
        // start_runtime comes first so the log port is configured and the crash report reaches
        // ImageWorld::log.
        GetParam().misuse();
    });
    EXPECT_EQ(world.run_ms(100), VeskSimStopHalted);
    EXPECT_NE(ImageWorld::log().find(crash_head("[main] ", GetParam().message)), std::string::npos);
}

// The cases are a zero-size request, a request larger than the 2129400-byte total, a calloc whose
// product 0x10000 * 0x10001 = 0x100010000 does not fit in 32 bits, and a double free caught by the
// FreeRTOS assert.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeapMisuse,
    ::testing::Values(HeapCrash{"ZeroSize", [] { (void)image_malloc(0); }, "malloc(0)"},
                      HeapCrash{"MoreThanFree", [] { (void)image_malloc(3000000); }, "out of memory"},
                      HeapCrash{"CallocOverflow", [] { (void)memmgr_calloc(0x10000, 0x10001); }, "out of memory"},
                      HeapCrash{"DoubleFree",
                                [] {
                                    void* block = image_malloc(32);
                                    image_free(block);
                                    image_free(block);
                                },
                                "FreeRTOS Assert"}),
    [](const ::testing::TestParamInfo<HeapCrash>& info) { return std::string(info.param.name); });
