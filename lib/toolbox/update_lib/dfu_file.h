#pragma once
// Reader of firmware files in the multi-target DFU file format: checks the whole file and
// walks its targets and image elements, handing page-sized blocks to a caller's callbacks.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct File File;

typedef struct {
    uint16_t vendor;
    uint16_t product;
    uint16_t device;
} DfuValidationParams;

// The identifiers this device's firmware files carry in their suffix.
extern const DfuValidationParams device_dfu_params;

// Works on one block of at most a page that starts at the start of flash page `page_number`;
// false fails the element.
typedef bool (*DfuPageTaskCb)(uint8_t page_number, const uint8_t* data, uint16_t length);
typedef void (*DfuPageTaskProgressCb)(uint8_t percentage, void* context);
// Whether `address` may be touched.
typedef bool (*DfuAddressValidationCb)(uint32_t address);

typedef struct {
    DfuPageTaskCb task_cb;
    DfuPageTaskProgressCb progress_cb; // progress within the current element
    DfuAddressValidationCb address_cb; // may be null: every address may be touched
    void* context;                     // handed to progress_cb
} DfuUpdateTask;

typedef enum {
    UpdateBlockResult_Unknown = 0,
    UpdateBlockResult_OK = 1,
    UpdateBlockResult_Skipped = 2,
    UpdateBlockResult_Failed = 3,
} DfuUpdateBlockResult;

// The whole-file CRC rule over the open file. The last percentage reported tells why it
// failed: a read that stopped part-way leaves 1 to 97, a complete read leaves 100.
bool dfu_file_validate_crc(File* dfuf, DfuPageTaskProgressCb progress_cb, void* context);

// Prefix and suffix checks against `reference_params`; the number of targets, 0 when invalid.
uint8_t dfu_file_validate_headers(File* dfuf, const DfuValidationParams* reference_params);

// Runs `task` over every element of the first `n_targets` targets. False when a read or seek
// fails or an element fails; skipped elements (refused by the address check) do not count.
bool dfu_file_process_targets(const DfuUpdateTask* task, File* dfuf, uint8_t n_targets);

#ifdef __cplusplus
}
#endif
