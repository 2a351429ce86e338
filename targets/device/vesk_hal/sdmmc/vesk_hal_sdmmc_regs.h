/*
 * Gives SDMMC1's register addresses as fixed offsets from one base, and the bit masks the driver
 * writes or tests in them. Only constants live here, no state or code. The STA, ICR and MASK masks
 * share one bit layout, so one mask names the same flag in all three registers.
 */
#pragma once
// SDMMC1 host registers and the bits the driver uses.

#include <stdint.h>

namespace sdmmc_regs {

inline constexpr uint32_t kBase = 0x420C8000u;
inline constexpr uint32_t kPower = kBase + 0x00, kClkcr = kBase + 0x04, kArg = kBase + 0x08, kCmd = kBase + 0x0C,
                          kRespCmd = kBase + 0x10, kResp1 = kBase + 0x14, kResp2 = kBase + 0x18, kResp3 = kBase + 0x1C,
                          kResp4 = kBase + 0x20, kDtimer = kBase + 0x24, kDlen = kBase + 0x28, kDctrl = kBase + 0x2C,
                          kSta = kBase + 0x34, kIcr = kBase + 0x38, kMask = kBase + 0x3C, kIdmaCtrl = kBase + 0x50,
                          kIdmaBase = kBase + 0x58, kFifo = kBase + 0x80;

// POWER
inline constexpr uint32_t kPowerOn = 0x3u;
// CLKCR
inline constexpr uint32_t kClkDivMask = 0x3FFu;
inline constexpr uint32_t kClkPowerSave = 1u << 12;
// The width field is bits 15..14: 1 for 4 bits, 2 for 8 bits; kClkWidthMask covers both bits.
inline constexpr uint32_t kClkWidth4 = 1u << 14;
inline constexpr uint32_t kClkWidth8 = 2u << 14;
inline constexpr uint32_t kClkWidthMask = 3u << 14;
inline constexpr uint32_t kClkHwFlowControl = 1u << 17;
inline constexpr uint32_t kClkDdr = 1u << 18;
inline constexpr uint32_t kClkBusSpeed = 1u << 19;
// CMD
inline constexpr uint32_t kCmdTrans = 1u << 6;
inline constexpr uint32_t kCmdStop = 1u << 7;
inline constexpr uint32_t kCmdRespNone = 0u << 8;
// Response type is the 2-bit field at bits 9..8; the four values choose none, short, short without
// CRC check, or long.
inline constexpr uint32_t kCmdRespShort = 1u << 8;
inline constexpr uint32_t kCmdRespShortNoCrc = 2u << 8;
inline constexpr uint32_t kCmdRespLong = 3u << 8;
inline constexpr uint32_t kCmdEnable = 1u << 12;
// DCTRL
inline constexpr uint32_t kDctrlEnable = 1u << 0;
inline constexpr uint32_t kDctrlToHost = 1u << 1;
inline constexpr uint32_t kDctrlBlockSizeShift = 4;
inline constexpr uint32_t kDctrlFifoReset = 1u << 13;
// STA / ICR / MASK
inline constexpr uint32_t kCcrcFail = 1u << 0, kDcrcFail = 1u << 1, kCtimeout = 1u << 2, kDtimeout = 1u << 3,
                          kTxUnderrun = 1u << 4, kRxOverrun = 1u << 5, kCmdRend = 1u << 6, kCmdSent = 1u << 7,
                          kDataEnd = 1u << 8, kDbckEnd = 1u << 10, kDabort = 1u << 11, kRxFifoHf = 1u << 15,
                          kRxFifoE = 1u << 19, kIdmaTe = 1u << 27;
// Flags that stay until cleared through ICR.
inline constexpr uint32_t kStaticFlags = 0x1FE00FFFu & ~((1u << 12) | (1u << 13));
// The data-path subset of the static flags: command flags such as kCmdRend are left out.
inline constexpr uint32_t kStaticDataFlags =
    kDcrcFail | kDtimeout | kTxUnderrun | kRxOverrun | kDataEnd | kDbckEnd | kDabort | kIdmaTe;
// Drops block end, abort and IDMA transfer error from the static data set.
inline constexpr uint32_t kDataInterrupts = kDcrcFail | kDtimeout | kTxUnderrun | kRxOverrun | kDataEnd;
// IDMACTRL
inline constexpr uint32_t kIdmaEnable = 1u << 0;

} // namespace sdmmc_regs
