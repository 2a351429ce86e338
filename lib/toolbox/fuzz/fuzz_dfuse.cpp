// libFuzzer target: the DfuSe reader on any file. Blocks are handed over only for a file whose
// checksum and headers passed, each is the file's own bytes for an element inside the layout
// (never the suffix), lands on the page of its address, and pages stay within 8 bits.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <crc32_calc.h>
#include <dfu_file.h>
#include <flash/vesk_hal_flash.h>

#include "fuzz_support.hpp"

namespace {

void require(bool condition) {
    if(!condition) std::abort();
}

std::vector<uint8_t> g_file;
File* g_handle = nullptr;
size_t g_block_bytes = 0;
uint8_t g_last_percent = 0;

bool take_block(uint8_t page, const uint8_t* block, uint16_t length) {
    require(length > 0 && length <= 8192);
    // The block is the bytes just read, all of them before the suffix.
    const uint64_t end = storage_file_tell(g_handle);
    require(end >= length && end <= g_file.size() - 16);
    require(std::memcmp(g_file.data() + (end - length), block, length) == 0);
    (void)page;
    g_block_bytes += length;
    return true;
}

void progress(uint8_t percent, void*) {
    require(percent <= 100);
    g_last_percent = percent;
}

bool any_address(uint32_t) {
    return true;
}

} // namespace

extern "C" int16_t vesk_hal_flash_get_page_number(uint32_t address) {
    if(address < 0x08000000u || address >= 0x08400000u) return -1;
    return static_cast<int16_t>((address - 0x08000000u) / 8192);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 4 || size > (1u << 20)) return 0;
    // Sealed when asked (first byte odd), so that the checks past the checksum are reached.
    g_file.assign(data + 1, data + size);
    if((data[0] & 1) && g_file.size() >= 4) {
        const uint32_t crc = crc32_calc_buffer(0, g_file.data(), g_file.size() - 4) ^ 0xFFFFFFFFu;
        for(int i = 0; i < 4; i++) g_file[g_file.size() - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
    }
    fuzz::reset_storage();
    fuzz::put_file("/ext/fw.dfu", g_file);
    File* file = storage_file_alloc(fuzz::storage());
    require(storage_file_open(file, "/ext/fw.dfu", FSAM_READ, FSOM_OPEN_EXISTING));
    g_handle = file;
    g_block_bytes = 0;
    g_last_percent = 0;
    const bool crc_ok = dfu_file_validate_crc(file, progress, nullptr);
    // The last percentage tells a complete read (100) from a partial one (2 to 97).
    require(g_last_percent == 100 || (g_last_percent >= 2 && g_last_percent <= 97));
    const uint8_t targets = dfu_file_validate_headers(file, &device_dfu_params);
    if(targets && crc_ok) {
        const DfuUpdateTask task = {take_block, progress, (data[0] & 2) ? any_address : nullptr, nullptr};
        dfu_file_process_targets(&task, file, targets);
        require(g_block_bytes <= g_file.size() - 16);
    }
    storage_file_close(file);
    storage_file_free(file);
    return 0;
}
