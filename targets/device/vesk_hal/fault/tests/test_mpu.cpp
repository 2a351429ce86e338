// The MPU regions as programmed: the null-pointer trap of the start-up, the stack guard that
// follows the running thread, and the alignment check.

#include <gtest/gtest.h>

#include <cstdint>

#include <vesk_core_regs.h>
#include <vesk_mmio.h>

#include "hal_board.hpp"
#include "vesk_hal_fault.h"

namespace {

using vesk::test::HalBoard;
using vesk::test::info_line;
using vesk::test::PrintTo;

struct Region {
    uint32_t rbar, rlar;
};

// Selects the region through RNR, then reads its base and limit; RNR stays set to that number
// afterwards.
Region region(uint32_t number) {
    vesk_mmio_write32(VESK_MPU_RNR, number);
    return {vesk_mmio_read32(VESK_MPU_RBAR), vesk_mmio_read32(VESK_MPU_RLAR)};
}

// RBAR keeps the access permissions in bits 2:1 and execute-never in bit 0; RLAR keeps its enable
// in bit 0.
constexpr uint32_t kReadOnlyPrivileged = 2u << 1, kReadOnly = 3u << 1, kExecuteNever = 1, kEnabled = 1;

TEST(Mpu, InitTrapsTheFirstMegabyteAndLogs) {
    HalBoard board;
    Region null_region{};
    uint32_t ctrl = 0;
    ASSERT_TRUE(board.run([&] {
        vesk_hal_mpu_init();
        null_region = region(0);
        ctrl = vesk_mmio_read32(VESK_MPU_CTRL);
    }));
    // Base 0 and limit block 0xFFFE0 cover 0x00000 to 0xFFFFF. That range is readable only by
    // privileged code and never executable.
    EXPECT_EQ(null_region.rbar, 0u | kReadOnlyPrivileged | kExecuteNever);
    EXPECT_EQ(null_region.rlar, 0xFFFE0u | kEnabled) << "the limit names the last 32-byte block";
    // 5 is the enable bit plus the bit that lets privileged code use the default memory map
    // outside the regions.
    EXPECT_EQ(ctrl, 5u) << "enabled, default map for privileged code";
    EXPECT_NE(board.log().find(info_line("MPU", "Init OK")), std::string::npos);
}

TEST(Mpu, StackGuardSitsAtTheNext64ByteBoundary) {
    HalBoard board;
    Region unaligned{}, aligned{};
    ASSERT_TRUE(board.run([&] {
        // 0x20001004 rounds up to 0x20001040, the next 64-byte boundary; an address already on
        // one, as in the second call, stays.
        vesk_hal_mpu_set_stack_protection(reinterpret_cast<uint32_t*>(uintptr_t{0x20001004}));
        unaligned = region(1);
        vesk_hal_mpu_set_stack_protection(reinterpret_cast<uint32_t*>(uintptr_t{0x20001040}));
        aligned = region(1);
    }));
    EXPECT_EQ(unaligned.rbar, 0x20001040u | kReadOnly);
    // Base and limit name the same block, so the guard covers 0x20001040 to 0x2000105F.
    EXPECT_EQ(unaligned.rlar, 0x20001040u | kEnabled) << "32 bytes: one block";
    EXPECT_EQ(aligned.rbar, 0x20001040u | kReadOnly);
}

TEST(Mpu, TheGuardFollowsTheRunningThread) {
    HalBoard board;
    uint32_t seen_in_task = 0, seen_in_other = 0;
    ASSERT_TRUE(board.run([&] {
        // Region 1 is read in the test's own thread and in another. The base must be set in both
        // and must differ, as the context switch moves the guard.
        seen_in_task = region(1).rbar;
        vesk::test::Body other = [&] {
            seen_in_other = region(1).rbar;
            return 0;
        };
        vesk::test::start_thread("other", &other, VeskThreadPriorityNormal);
    }));
    EXPECT_NE(seen_in_task & ~31u, 0u);
    EXPECT_NE(seen_in_other & ~31u, 0u);
    EXPECT_NE(seen_in_task, seen_in_other);
}

struct MisalignedCase {
    const char* name;
    uint32_t address, size;
};

class MpuMisaligned : public testing::TestWithParam<MisalignedCase> {};

TEST_P(MpuMisaligned, Crashes) {
    const MisalignedCase& c = GetParam();
    vesk::test::expect_crash({c.name, "vesk_check failed",
                              [&] { vesk_hal_mpu_protect_read_only(VeskHalMpuRegionStack, c.address, c.size); }});
}

// 0x20000010 is not a multiple of 32, and neither is a size of 48, so both must fail the check.
INSTANTIATE_TEST_SUITE_P(Cases, MpuMisaligned,
                         testing::Values(MisalignedCase{"Address", 0x20000010, 64},
                                         MisalignedCase{"Size", 0x20000000, 48}),
                         vesk::test::RowName());

} // namespace
