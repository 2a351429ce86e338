// The firmware stages: check the DFU file, write its elements into the internal flash page by
// page, then read every page back and compare.

#include "update_task_i.h"

#include <string.h>

#include <dfu_file.h>
#include <flash/vesk_hal_flash.h>
#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_log.h>
#include <vesk_mmio.h>

// Every stage of this file logs under one tag, so firmware flashing lines can be filtered
// together.
#define TAG "UpdateTask"

namespace {

// The page number is multiplied by the page size and added to the flash base; with 4096-byte
// pages, page 3 lands at base + 12288. A uint8_t page reaches at most page 255.
uint32_t page_address(uint8_t page) {
    return vesk_hal_flash_get_base() + page * vesk_hal_flash_get_page_size();
}

// Passed to the DFU library as address_cb; an address is accepted from the flash base up to, but
// not including, the free end address, so the end address itself is refused.
bool check_address_boundaries(uint32_t address) {
    const uint32_t base = vesk_hal_flash_get_base();
    const uint32_t end = vesk_hal_flash_get_free_end_address();
    VESK_LOG_D(TAG, "Checking address 0x%08X against boundaries: 0x%08X - 0x%08X", static_cast<unsigned>(address),
               static_cast<unsigned>(base), static_cast<unsigned>(end));
    return address >= base && address < end;
}

// Returns true without a result from the HAL, so a bad write shows up only in the compare pass
// that follows.
bool update_task_flash_program_page(uint8_t page, const uint8_t* data, uint16_t length) {
    VESK_LOG_D(TAG, "Programming flash page %u at address 0x%08X with update block of length %u", page,
               static_cast<unsigned>(page_address(page)), length);
    vesk_hal_flash_program_page(page, data, length);
    return true;
}

// The flash is read through the bus accessors: word by word, then the tail byte by byte.
bool flash_equals(uint32_t address, const uint8_t* data, uint16_t length) {
    uint16_t offset = 0;
    // Whole words first, copied out with memcpy because the update block may not be word aligned;
    // for length 10 the words at 0 and 4 are compared, then bytes 8 and 9.
    for(; offset + 4u <= length; offset += 4) {
        uint32_t expected;
        memcpy(&expected, data + offset, sizeof(expected));
        if(vesk_mmio_read32(address + offset) != expected) return false;
    }
    for(; offset < length; offset++) {
        if(vesk_mmio_read8(address + offset) != data[offset]) return false;
    }
    return true;
}

// Same signature as the program callback, so the second pass can swap it into task_cb unchanged.
bool update_task_compare_flash(uint8_t page, const uint8_t* data, uint16_t length) {
    const uint32_t address = page_address(page);
    VESK_LOG_D(TAG, "Comparing flash page %u at address 0x%08X with update block of length %u", page,
               static_cast<unsigned>(address), length);
    return flash_equals(address, data, length);
}

// Forwards the DFU library's percentages as progress within whatever stage is current.
void update_task_file_progress(uint8_t percentage, void* context) {
    update_task_set_progress(static_cast<UpdateTask*>(context), UpdateTaskStageProgress, percentage);
}

} // namespace

extern "C" bool update_task_write_dfu(UpdateTask* update_task) {
    vesk_check(update_task);
    // The stage is set before the file is opened, so a missing or unreadable DFU file fails in the
    // validate stage.
    update_task_set_progress(update_task, UpdateTaskStageValidateDFUImage, 0);
    const UpdateManifest* manifest = update_config_get_manifest(update_task->config);
    if(!update_task_open_file(update_task,
                              vesk_string_get_cstr(updater_manifest_get_path(manifest, UpdateManifestPathDfu)))) {
        return false;
    }

    File* file = update_task->file;
    // The CRC covers the whole file and is checked before any header is parsed or any page
    // written.
    if(!dfu_file_validate_crc(file, update_task_file_progress, update_task)) return false;
    const uint8_t targets = dfu_file_validate_headers(file, &device_dfu_params);
    VESK_LOG_I(TAG, "DFU targets: %u", targets);
    // Zero targets means no header matched the device parameters; nothing has been written yet.
    if(targets == 0) return false;

    // One task serves both passes; only task_cb changes between them.
    DfuUpdateTask flash_task = {
        .task_cb = update_task_flash_program_page,
        .progress_cb = update_task_file_progress,
        .address_cb = check_address_boundaries,
        .context = update_task,
    };
    update_task_set_progress(update_task, UpdateTaskStageFlashWrite, 0);
    // A write failure returns here, so the error follows FlashWrite and the validate stage is
    // never entered.
    if(!dfu_file_process_targets(&flash_task, file, targets)) return false;

    flash_task.task_cb = update_task_compare_flash;
    update_task_set_progress(update_task, UpdateTaskStageFlashValidate, 0);
    return dfu_file_process_targets(&flash_task, file, targets);
}
