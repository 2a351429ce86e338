// Makes a card image the way the device lays its card out: an MBR with partition 1 (backup
// volume) and partition 2 (main volume, the rest), both exFAT, through the FAT library on the
// host. Optionally puts one file on each volume.
//
//   storage_card_image IMAGE TOTAL_MIB [PARTITION1_SECTORS]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ff.h"
#include "host_disk.h"

namespace {

bool put_file(const char* path, const std::string& text) {
    FIL file{};
    if(f_open(&file, path, FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) return false;
    UINT written = 0;
    const bool ok =
        f_write(&file, text.data(), static_cast<UINT>(text.size()), &written) == FR_OK && written == text.size();
    return f_close(&file) == FR_OK && ok;
}

} // namespace

int main(int argc, char** argv) {
    if(argc < 3) {
        std::fprintf(stderr, "usage: %s IMAGE TOTAL_MIB [PARTITION1_SECTORS]\n", argv[0]);
        return 2;
    }
    const std::string image = argv[1];
    const uint64_t total = std::strtoull(argv[2], nullptr, 10) << 20;
    const LBA_t partition1 = argc > 3 ? static_cast<LBA_t>(std::strtoul(argv[3], nullptr, 10)) : 0x80000;

    if(!fat_host::create_image(image, total) || !fat_host::attach_file(image)) return 1;
    const LBA_t sizes[4] = {partition1, static_cast<LBA_t>(total / 512) - partition1, 0, 0};
    std::vector<uint8_t> work(512);
    const MKFS_PARM exfat = {FM_EXFAT, 0, 0, 0, 0};
    FATFS volumes[2]{};
    const bool ok = f_fdisk(0, sizes, work.data()) == FR_OK && f_mkfs("0:", &exfat, work.data(), 512) == FR_OK &&
                    f_mkfs("1:", &exfat, work.data(), 512) == FR_OK && f_mount(&volumes[0], "0:", 1) == FR_OK &&
                    f_mount(&volumes[1], "1:", 1) == FR_OK &&
                    put_file("0:/backup.txt", "kept on the backup volume\n") &&
                    put_file("1:/hello.txt", "hello from the main volume\n");
    f_mount(nullptr, "0:", 0);
    f_mount(nullptr, "1:", 0);
    fat_host::detach();
    return ok ? 0 : 1;
}
