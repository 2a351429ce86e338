/*
 * The C interface of the SDMMC1 driver: the card description that get_card_info copies out, the
 * error bit set, and the entry points. Callers run vesk_hal_sdmmc_init once and then
 * vesk_hal_sdmmc_init_card. Reads and writes return false until the card is alive. A failed
 * transfer marks the card dead, so vesk_hal_sdmmc_init_card has to succeed again before the next
 * transfer.
 */
#pragma once
// The SD/MMC host driver of SDMMC1: identifies the card (MMC first, then SD), sets up a 4-bit
// bus, and moves 512-byte blocks with the host's internal DMA.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VeskHalSdVersion1 = 0,
    VeskHalSdVersion2 = 1,
} VeskHalSdVersion;

// high_capacity treats HCXC and MMCHighCapacity as block-addressed and the other two types as
// byte-addressed.
typedef enum {
    VeskHalSdTypeSC = 0,
    VeskHalSdTypeHCXC = 1,
    VeskHalSdTypeMMCLowCapacity = 2,
    VeskHalSdTypeMMCHighCapacity = 3,
} VeskHalSdType;

typedef enum {
    VeskHalSdSpeedNormal = 0,
    VeskHalSdSpeedHigh = 1,
    VeskHalSdSpeedUltraHigh = 2,
} VeskHalSdSpeed;

// logical_block_count bounds every transfer. For a byte-addressed type, transfers are also capped
// at 2^32 / 512 = 8,388,608 blocks.
typedef struct {
    uint32_t logical_block_count;
    uint32_t logical_block_size;
    uint8_t version; // VeskHalSdVersion
    uint8_t type;    // VeskHalSdType
    uint8_t speed;   // VeskHalSdSpeed
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} VeskHalSdInfo;

// The codes are single bits, so a result can carry several at once; r1_errors and the interrupt
// handler OR them together. Bits 0x1 and 0x4 are left to the command layer's kCmdCrcFail and
// kCmdResponseTimeout.
typedef uint32_t VeskHalSdError;
#define VeskHalSdErrorNone ((VeskHalSdError)0x0U)
#define VeskHalSdErrorDataCrcFail ((VeskHalSdError)0x2U)
#define VeskHalSdErrorDataTimeout ((VeskHalSdError)0x8U)
#define VeskHalSdErrorTxUnderrun ((VeskHalSdError)0x10U)
#define VeskHalSdErrorRxOverrun ((VeskHalSdError)0x20U)
#define VeskHalSdErrorAddrMisaligned ((VeskHalSdError)0x40U)
#define VeskHalSdErrorBlockLenErr ((VeskHalSdError)0x80U)
#define VeskHalSdErrorEraseSeqErr ((VeskHalSdError)0x100U)
#define VeskHalSdErrorBadEraseParam ((VeskHalSdError)0x200U)
#define VeskHalSdErrorWriteProtViolation ((VeskHalSdError)0x400U)
#define VeskHalSdErrorLockUnlockFailed ((VeskHalSdError)0x800U)
#define VeskHalSdErrorComCrcFailed ((VeskHalSdError)0x1000U)
#define VeskHalSdErrorIllegalCmd ((VeskHalSdError)0x2000U)
#define VeskHalSdErrorCardEccFailed ((VeskHalSdError)0x4000U)
#define VeskHalSdErrorCcErr ((VeskHalSdError)0x8000U)
#define VeskHalSdErrorGeneralUnknownErr ((VeskHalSdError)0x10000U)
#define VeskHalSdErrorStreamReadUnderrun ((VeskHalSdError)0x20000U)
#define VeskHalSdErrorStreamWriteOverrun ((VeskHalSdError)0x40000U)
#define VeskHalSdErrorCidCsdOverwrite ((VeskHalSdError)0x80000U)
#define VeskHalSdErrorWpEraseSkip ((VeskHalSdError)0x100000U)
#define VeskHalSdErrorCardEccDisabled ((VeskHalSdError)0x200000U)
#define VeskHalSdErrorEraseReset ((VeskHalSdError)0x400000U)
#define VeskHalSdErrorAkeSeqErr ((VeskHalSdError)0x800000U)
#define VeskHalSdErrorInvalidVoltRange ((VeskHalSdError)0x1000000U)
#define VeskHalSdErrorAddrOutOfRange ((VeskHalSdError)0x2000000U)
#define VeskHalSdErrorRequestNotApplicable ((VeskHalSdError)0x4000000U)
#define VeskHalSdErrorParam ((VeskHalSdError)0x8000000U)
#define VeskHalSdErrorUnsupportedFeature ((VeskHalSdError)0x10000000U)
#define VeskHalSdErrorBusy ((VeskHalSdError)0x20000000U)
#define VeskHalSdErrorDma ((VeskHalSdError)0x40000000U)
#define VeskHalSdErrorTimeout ((VeskHalSdError)0x80000000U)

// Sets up the completion signalling (an event flag with have_rtos, a plain word without);
// the card is not alive until vesk_hal_sdmmc_init_card succeeds.
void vesk_hal_sdmmc_init(bool have_rtos);
// Runs the identification; true only when the card is alive afterwards.
bool vesk_hal_sdmmc_init_card(void);
// Blocks of 512 bytes at block number `address`; any buffer alignment.
bool vesk_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms);
// Uses the same block addressing and range as the read; the buffer is never modified.
bool vesk_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms);
// Copies the record the last identification filled in; it holds nothing meaningful before
// vesk_hal_sdmmc_init_card has succeeded.
bool vesk_hal_sdmmc_get_card_info(VeskHalSdInfo* info);
// False after vesk_hal_sdmmc_init, after a failed identification, and after any failed transfer.
bool vesk_hal_sd_alive(void);

#ifdef __cplusplus
}
#endif
