#include "dfu_file.h"

#include <stdlib.h>
#include <string.h>

#include <crc32_calc.h>
#include <storage.h>
#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_log.h>
#include <flash/vesk_hal_flash.h>

#define TAG "DfuFile"

const DfuValidationParams device_dfu_params = {
    .vendor = 0x0483,
    .product = 0xDF11,
    .device = 0xFFFF,
};

namespace {

constexpr size_t kPrefixSize = 11;
constexpr size_t kSuffixSize = 16;
constexpr size_t kTargetPrefixSize = 274;
constexpr size_t kElementHeaderSize = 8;
constexpr uint8_t kPrefixVersion = 1;
constexpr uint16_t kDfuSpecVersion = 0x011A;
constexpr uint32_t kCrcResidue = 0xFFFFFFFF;
constexpr uint32_t kElementAlignment = 8192;
constexpr size_t kBlockSize = 8192;
// Page numbers travel in 8 bits.
constexpr int16_t kLastAddressablePage = 255;
// A read that stopped part-way reports within this range, a complete one reports kComplete.
// 1 belongs to the update task's "Failed to open DFU file": a read failure starts above it.
constexpr uint8_t kPartialMin = 2;
constexpr uint8_t kPartialMax = 97;
constexpr uint8_t kComplete = 100;

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

bool read_exactly(File* file, uint8_t* buffer, size_t size) {
    return storage_file_read(file, buffer, size) == size;
}

struct CrcProgress {
    DfuPageTaskProgressCb progress_cb;
    void* context;
    uint8_t last;
};

void forward_crc_progress(uint8_t percent, void* context) {
    auto* progress = static_cast<CrcProgress*>(context);
    progress->last = percent;
    if(progress->progress_cb) progress->progress_cb(percent, progress->context);
}

void report(const DfuUpdateTask* task, uint8_t percentage) {
    if(task->progress_cb) task->progress_cb(percentage, task->context);
}

// Both ends of the element's data must be touchable; the end is its last byte, so an element
// that fills the flash to its last byte passes.
bool element_addresses_allowed(const DfuUpdateTask* task, uint32_t address, uint32_t size) {
    if(!task->address_cb) return true;
    if(size == 0) return task->address_cb(address);
    if(size - 1 > UINT32_MAX - address) return false;
    return task->address_cb(address) && task->address_cb(address + (size - 1));
}

DfuUpdateBlockResult dfu_file_perform_task_for_update_pages(const DfuUpdateTask* task, File* dfuf,
                                                            const uint8_t* element_header) {
    vesk_check(element_header);
    const uint32_t address = le32(element_header);
    const uint32_t size = le32(element_header + 4);

    report(task, 0);
    if(address % kElementAlignment != 0) return UpdateBlockResult_Failed;

    if(!element_addresses_allowed(task, address, size)) {
        // A seek that fails leaves the walk at the wrong place: the element cannot be passed.
        if(!storage_file_seek(dfuf, size, false)) return UpdateBlockResult_Failed;
        report(task, 100);
        VESK_LOG_W(TAG, "Update task address callback failed for element at 0x%08lX, size %lu, skipping",
                   static_cast<unsigned long>(address), static_cast<unsigned long>(size));
        return UpdateBlockResult_Skipped;
    }

    uint8_t* block = static_cast<uint8_t*>(malloc(kBlockSize));
    VESK_LOG_D(TAG, "Processing update element at 0x%08lX, size %lu", static_cast<unsigned long>(address),
               static_cast<unsigned long>(size));
    uint32_t done = 0;
    while(done < size) {
        const size_t wanted = size - done < kBlockSize ? size - done : kBlockSize;
        const size_t count = storage_file_read(dfuf, block, wanted);
        if(count == 0) break;
        // Past the 32-bit address space or the pages an 8-bit number reaches, a block would
        // land on a wrong page: the element fails instead.
        if(done > UINT32_MAX - address) break;
        const int16_t page = vesk_hal_flash_get_page_number(address + done);
        if(page < 0 || page > kLastAddressablePage) break;
        if(!task->task_cb(static_cast<uint8_t>(page), block, static_cast<uint16_t>(count))) break;
        done += static_cast<uint32_t>(count);
        report(task, static_cast<uint8_t>(static_cast<uint64_t>(done) * 100u / size));
    }
    free(block);
    return done == size ? UpdateBlockResult_OK : UpdateBlockResult_Failed;
}

// A header field that differs from what the device accepts. The CRC pass has already read
// the whole file, so the text stays that of a CRC mismatch; the log names the field, so that a
// file built for another product is not taken for a damaged one.
bool field_matches(const char* field, uint32_t expected, uint32_t got) {
    if(expected == got) return true;
    VESK_LOG_E(TAG, "DFU header field %s: expected 0x%lX, got 0x%lX", field, static_cast<unsigned long>(expected),
               static_cast<unsigned long>(got));
    return false;
}

// Every target prefix, element header and element's data must end before the suffix: an
// element reaching into it would be written to the flash with the suffix bytes.
bool layout_ends_before_suffix(File* dfuf, uint8_t n_targets, uint32_t suffix_start) {
    uint64_t at = kPrefixSize;
    for(uint8_t target = 0; target < n_targets; target++) {
        uint8_t target_prefix[kTargetPrefixSize];
        if(at + kTargetPrefixSize > suffix_start || !storage_file_seek(dfuf, static_cast<uint32_t>(at), true) ||
           !read_exactly(dfuf, target_prefix, sizeof(target_prefix))) {
            VESK_LOG_E(TAG, "DFU target %u does not end before the suffix", target);
            return false;
        }
        at += kTargetPrefixSize;
        const uint32_t n_elements = le32(target_prefix + 270);
        for(uint32_t element = 0; element < n_elements; element++) {
            uint8_t header[kElementHeaderSize];
            if(at + kElementHeaderSize > suffix_start || !storage_file_seek(dfuf, static_cast<uint32_t>(at), true) ||
               !read_exactly(dfuf, header, sizeof(header))) {
                VESK_LOG_E(TAG, "DFU element %lu of target %u does not end before the suffix",
                           static_cast<unsigned long>(element), target);
                return false;
            }
            at += kElementHeaderSize + uint64_t(le32(header + 4));
            if(at > suffix_start) {
                VESK_LOG_E(TAG, "DFU element at 0x%08lX, size %lu, reaches into the suffix",
                           static_cast<unsigned long>(le32(header)), static_cast<unsigned long>(le32(header + 4)));
                return false;
            }
        }
    }
    return true;
}

} // namespace

extern "C" bool dfu_file_validate_crc(File* dfuf, DfuPageTaskProgressCb progress_cb, void* context) {

    vesk_check(dfuf);
    if(!storage_file_is_open(dfuf)) return false;
    CrcProgress progress = {progress_cb, context, 0};
    const uint32_t crc = crc32_calc_file(dfuf, forward_crc_progress, &progress);
    // A failed rewind leaves the position wherever it was, possibly at the end.
    const bool complete = storage_file_get_error(dfuf) == FSE_OK && storage_file_tell(dfuf) == storage_file_size(dfuf);
    // Small files report nothing on the way and a large one may stop near its end: the last
    // percentage must still tell a wrong checksum from a failed read.
    const uint8_t settled = complete                      ? kComplete
                            : progress.last < kPartialMin ? kPartialMin
                            : progress.last > kPartialMax ? kPartialMax
                                                          : progress.last;
    if(settled != progress.last) forward_crc_progress(settled, &progress);
    return complete && crc == kCrcResidue;
}

extern "C" uint8_t dfu_file_validate_headers(File* dfuf, const DfuValidationParams* reference_params) {
    vesk_check(dfuf);
    vesk_check(reference_params);
    if(!storage_file_is_open(dfuf)) return 0;
    if(!storage_file_seek(dfuf, 0, true)) return 0;

    const uint32_t size = static_cast<uint32_t>(storage_file_size(dfuf));
    if(size < kPrefixSize + kSuffixSize) {
        VESK_LOG_E(TAG, "DFU file of %lu bytes cannot hold a prefix and a suffix", static_cast<unsigned long>(size));
        return 0;
    }

    uint8_t prefix[kPrefixSize];
    if(!read_exactly(dfuf, prefix, sizeof(prefix))) return 0;
    static const uint8_t kSignature[] = {'D', 'f', 'u', 'S', 'e'};
    if(memcmp(prefix, kSignature, sizeof(kSignature)) != 0) {
        VESK_LOG_E(TAG, "DFU header field signature: expected 44 66 75 53 65, got %02X %02X %02X %02X %02X", prefix[0],
                   prefix[1], prefix[2], prefix[3], prefix[4]);
        return 0;
    }
    if(!field_matches("bVersion", kPrefixVersion, prefix[5])) return 0;
    if(!field_matches("DFUImageSize", size - kSuffixSize, le32(prefix + 6))) return 0;

    uint8_t suffix[kSuffixSize];
    if(!storage_file_seek(dfuf, size - kSuffixSize, true)) return 0;
    if(!read_exactly(dfuf, suffix, sizeof(suffix))) return 0;
    if(!field_matches("bLength", kSuffixSize, suffix[11])) return 0;
    if(!field_matches("bcdDFU", kDfuSpecVersion, le16(suffix + 6))) return 0;
    if(!field_matches("idVendor", reference_params->vendor, le16(suffix + 4))) return 0;
    if(!field_matches("idProduct", reference_params->product, le16(suffix + 2))) return 0;
    if(!field_matches("bcdDevice", reference_params->device, le16(suffix + 0))) return 0;

    const uint8_t n_targets = prefix[10];
    if(n_targets == 0) {
        VESK_LOG_E(TAG, "DFU header field bTargets: 0");
        return 0;
    }
    if(!layout_ends_before_suffix(dfuf, n_targets, size - kSuffixSize)) return 0;
    return n_targets;
}

extern "C" bool dfu_file_process_targets(const DfuUpdateTask* task, File* dfuf, uint8_t n_targets) {
    vesk_check(task);
    vesk_check(task->task_cb);
    vesk_check(dfuf);
    if(!storage_file_seek(dfuf, kPrefixSize, true)) return false;

    for(uint8_t target = 0; target < n_targets; target++) {
        uint8_t target_prefix[kTargetPrefixSize];
        if(!read_exactly(dfuf, target_prefix, sizeof(target_prefix))) return false;
        const uint32_t n_elements = le32(target_prefix + 270);
        for(uint32_t element = 0; element < n_elements; element++) {
            uint8_t header[kElementHeaderSize];
            if(!read_exactly(dfuf, header, sizeof(header))) return false;
            if(dfu_file_perform_task_for_update_pages(task, dfuf, header) == UpdateBlockResult_Failed) {
                return false;
            }
        }
    }
    return true;
}
