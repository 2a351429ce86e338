// Writes small seed images for the fuzz target: each FAT type and exFAT with files,
// folders and long names, and a partitioned card; trailing zero sectors are cut.
#include <cstdio>
#include <string>
#include <vector>

#include "ff.h"
#include "host_disk.h"

namespace {

// Gives the mounted volume at drive (such as "0:") a folder and four files, file i holding 700 *
// (i + 1) copies of the letter 'a' + i, so 700, 1400, 2100 and 2800 bytes, then the label SEED.
// Only failures of mkdir, open and setlabel make it return false; write results are not checked.
bool fill(const char* drive) {
    std::string r = drive;
    if(f_mkdir((r + "/dir").c_str()) != FR_OK) return false;
    const char* names[] = {"/README.TXT", "/dir/a long file name.txt", "/dir/Ünïcödé.bin", "/lower.txt"};
    int i = 0;
    for(const char* n : names) {
        FIL f;
        if(f_open(&f, (r + n).c_str(), FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) return false;
        std::vector<BYTE> data(700 * (i + 1), static_cast<BYTE>('a' + i));
        UINT bw;
        f_write(&f, data.data(), static_cast<UINT>(data.size()), &bw);
        f_close(&f);
        i++;
    }
    return f_setlabel((r + "SEED").c_str()) == FR_OK;
}

// Drops trailing all-zero sectors: while the 512 bytes before end are all zero, end moves back one
// sector. An image whose data stops in sector 100 of 2048 is written as 101 sectors; an all-zero
// image becomes an empty file.
bool save(const std::vector<uint8_t>& img, const std::string& path) {
    size_t end = img.size();
    while(end >= 512) {
        bool zero = true;
        for(size_t i = end - 512; i < end && zero; i++) zero = img[i] == 0;
        if(!zero) break;
        end -= 512;
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if(!f) return false;
    std::fwrite(img.data(), 1, end, f);
    return std::fclose(f) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if(argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    struct Seed {
        const char* name;
        BYTE fmt;
        uint32_t sectors;
        bool partitioned;
    };
    const Seed seeds[] = {
        {"fat12.img", FM_FAT | FM_SFD, 2048, false},
        {"fat16.img", FM_FAT | FM_SFD, 12000, false},
        {"fat32.img", FM_FAT32 | FM_SFD, 80000, false},
        {"exfat.img", FM_EXFAT | FM_SFD, 4096, false},
        {"card.img", FM_EXFAT, 4300, true},
    };
    BYTE work[FF_MAX_SS];
    for(const Seed& s : seeds) {
        // Each image starts zeroed and is served as a memory disk reporting size / 512 sectors.
        std::vector<uint8_t> img(static_cast<size_t>(s.sectors) * 512);
        fat_host::attach_memory(img.data(), img.size());
        FATFS fs[2] = {};
        MKFS_PARM opt = {s.fmt, 0, 0, 0, 0};
        bool ok;
        if(s.partitioned) {
            // Volumes 0 and 1 map to partitions 1 and 2 of drive 0, which f_fdisk creates at 2100
            // sectors each before both are formatted and filled.
            VolToPart[0] = {0, 1};
            VolToPart[1] = {0, 2};
            const LBA_t sizes[4] = {2100, 2100, 0, 0};
            ok = f_fdisk(0, sizes, work) == FR_OK && f_mkfs("0:", &opt, work, sizeof work) == FR_OK &&
                 f_mkfs("1:", &opt, work, sizeof work) == FR_OK && f_mount(&fs[0], "0:", 1) == FR_OK &&
                 f_mount(&fs[1], "1:", 1) == FR_OK && fill("0:") && fill("1:");
        } else {
            // Partition 0: volume 0 is the first volume found on drive 0, the single volume of
            // this image.
            VolToPart[0] = {0, 0};
            ok = f_mkfs("0:", &opt, work, sizeof work) == FR_OK && f_mount(&fs[0], "0:", 1) == FR_OK && fill("0:");
        }
        // Both volumes are unregistered whether or not the steps above succeeded, before the disk
        // is detached.
        f_mount(nullptr, "0:", 0);
        f_mount(nullptr, "1:", 0);
        fat_host::detach();
        if(!ok || !save(img, dir + "/" + s.name)) {
            std::fprintf(stderr, "seed %s failed\n", s.name);
            return 1;
        }
    }
    return 0;
}
