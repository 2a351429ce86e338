#pragma once
// The LED driver chips' protocol and the driver's records, for the driver, the scan and
// their tests.

#include <stdint.h>

#include "front_display_driver.h"

#ifdef __cplusplus
extern "C" {
#endif

// The stream of one frame: 384 groups of 9 words, 4 bytes a word.
#define FRONT_DISPLAY_GROUPS 384
#define FRONT_DISPLAY_SLOTS (FRONT_DISPLAY_GROUPS * 3)
#define FRONT_DISPLAY_STREAM_SIZE (FRONT_DISPLAY_GROUPS * 9 * 4)
#define FRONT_DISPLAY_SCAN_LINES 24

// A command is the number of clocks the latch line stays high at the end of a word.
typedef enum {
    LedDriverCmdNone = 0,
    LedDriverCmdDataLatch = 1,
    LedDriverCmdWriteCfg5Dbg = 2,
    LedDriverCmdVsync = 3,
    LedDriverCmdWriteCfg1 = 4,
    LedDriverCmdReadCfg1 = 5,
    LedDriverCmdWriteCfg2 = 6,
    LedDriverCmdReadCfg2 = 7,
    LedDriverCmdWriteCfg3 = 8,
    LedDriverCmdReadCfg3 = 9,
    LedDriverCmdWriteCfg4 = 10,
    LedDriverCmdReadCfg4 = 11,
    LedDriverCmdEnOp = 12,
    LedDriverCmdDisOp = 13,
    LedDriverCmdPreactive = 14,
    LedDriverCmdMbist = 15,
} LedDriverCommand;

// The chips' configuration registers, fields from bit 0 upwards.
typedef struct {
    uint16_t test_0_2 : 3;
    uint16_t pwm_c : 1;
    uint16_t data_mapping_en : 2;
    uint16_t opt_lvl : 2;
    uint16_t scan_line : 5;
    uint16_t test_13 : 1;
    uint16_t open_det_en : 1;
    uint16_t reserved : 1;
} LedDriverCfg1;

typedef struct {
    uint16_t text_ghost_opt_dis : 1;
    uint16_t igain : 8;
    uint16_t i_div4n : 1;
    uint16_t blanking : 5;
    uint16_t reserved : 1;
} LedDriverCfg2;

typedef struct {
    uint16_t test_cfg : 2;
    uint16_t up_sel : 1;
    uint16_t test_3 : 1;
    uint16_t pwm_add : 4;
    uint16_t reg_en : 1;
    uint16_t reg_map_sel : 1;
    uint16_t test_10_11 : 2;
    uint16_t test_12_14 : 3;
    uint16_t reserved_15 : 1;
} LedDriverCfg3;

typedef struct {
    uint16_t mapping_en : 1;
    uint16_t trim_adj : 2;
    uint16_t trim_add_en : 1;
    uint16_t dn_sel : 2;
    uint16_t dn_en : 1;
    uint16_t open_scan : 1;
    uint16_t test_8_9 : 2;
    uint16_t test_10_11 : 2;
    uint16_t test_12 : 1;
    uint16_t test_13 : 1;
    uint16_t pwm_add_en : 1;
    uint16_t reserved : 1;
} LedDriverCfg4;

typedef struct {
    uint8_t spi_buf[FRONT_DISPLAY_STREAM_SIZE]; // one frame's stream; its start also a register write
    uint16_t gamma_lut[256];                    // channel value to PWM value
    uint16_t index_lut[FRONT_DISPLAY_SLOTS];    // stream slot to frame pixel
    uint32_t dma_channel;
    volatile uint32_t refresh_count; // completed transfers since start, up to 11
    volatile uint32_t vsync_count;   // Vsync commands sent since start, up to 10
    FrontDisplayCallback load_done_callback;
    void* callback_context;
} FrontDisplayDriver;

// The GPDMA linked-list node of the scan: the channel's registers for each pass.
typedef struct {
    uint32_t ctr1, ctr2, cbr1, csar, cdar, cllr;
} FrontDisplayScanNode;

typedef struct {
    FrontDisplayScanNode dma_link_node;
    uint32_t dma_channel;
    uint8_t scan_order_table[FRONT_DISPLAY_SCAN_LINES]; // the row byte of each scan line
} FrontDisplayScan;

// The driver's and the scan's records.
FrontDisplayDriver* front_display_driver_get(void);
FrontDisplayScan* front_display_scan_get(void);

// Spreads a word over four stream bytes with the latch high in its last `latch_clocks` clocks.
void front_display_driver_encode_word(uint8_t out[4], uint16_t data, uint32_t latch_clocks);
// Encodes a frame into spi_buf without sending it.
void front_display_driver_encode_frame(const uint8_t* frame);

#ifdef __cplusplus
}
#endif
