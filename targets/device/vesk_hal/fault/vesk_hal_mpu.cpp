// The memory protection unit: region 0 traps null pointers, region 1 guards the running
// thread's stack (moved on every context switch). All code runs privileged, so the default
// memory map stays in force everywhere else.

#include <vesk_core_regs.h>
#include <vesk_cpu.h>
#include <vesk_mmio.h>

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_log.h>

#include "vesk_hal_fault.h"

#define TAG "MPU"

namespace {

constexpr uint32_t kCtrlEnable = 1u << 0;
constexpr uint32_t kCtrlPrivDefEna = 1u << 2;
constexpr uint32_t kRbarXn = 1u << 0;
constexpr uint32_t kRbarApReadOnlyPrivileged = 2u << 1;
constexpr uint32_t kRbarApReadOnly = 3u << 1;
constexpr uint32_t kRlarEnable = 1u << 0;
// Attribute 0 (every region uses it): normal memory, write-back, read and write allocate.
constexpr uint32_t kMair0Normal = 0xFFu;

constexpr uint32_t kGranule = 32;
constexpr uint32_t kNullRegionSize = 0x100000u;
constexpr uint32_t kStackGuardAlign = 64;
constexpr uint32_t kStackGuardSize = 32;

void program(VeskHalMpuRegion region, uint32_t address, uint32_t size, uint32_t access) {
    vesk_check(address % kGranule == 0 && size % kGranule == 0);
    vesk_mmio_write32(VESK_MPU_CTRL, 0);
    __DSB();
    __ISB();
    vesk_mmio_write32(VESK_MPU_RNR, region);
    vesk_mmio_write32(VESK_MPU_RBAR, address | access);
    // The limit names the last 32-byte block inside the region.
    vesk_mmio_write32(VESK_MPU_RLAR, ((address + size - kGranule) & ~(kGranule - 1)) | kRlarEnable);
    vesk_mmio_write32(VESK_MPU_CTRL, kCtrlPrivDefEna | kCtrlEnable);
    __DSB();
    __ISB();
}

} // namespace

extern "C" {

void vesk_hal_mpu_init(void) {
    vesk_mmio_write32(VESK_MPU_MAIR0, kMair0Normal);
    vesk_mmio_write32(VESK_MPU_CTRL, kCtrlPrivDefEna | kCtrlEnable);
    vesk_hal_mpu_protect_no_access(VeskHalMpuRegionNULL, 0, kNullRegionSize);
    VESK_LOG_I(TAG, "Init OK");
}

void vesk_hal_mpu_protect_no_access(VeskHalMpuRegion region, uint32_t address, uint32_t size) {
    program(region, address, size, kRbarApReadOnlyPrivileged | kRbarXn);
}

void vesk_hal_mpu_protect_read_only(VeskHalMpuRegion region, uint32_t address, uint32_t size) {
    program(region, address, size, kRbarApReadOnly);
}

void vesk_hal_mpu_set_stack_protection(uint32_t* stack) {
    const auto base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(stack));
    const uint32_t guard = (base + kStackGuardAlign - 1) & ~(kStackGuardAlign - 1);
    vesk_hal_mpu_protect_read_only(VeskHalMpuRegionStack, guard, kStackGuardSize);
}

} // extern "C"
