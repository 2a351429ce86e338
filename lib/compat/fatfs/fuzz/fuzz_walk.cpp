/*
 * Drives the FAT library through a mounted image. For each of two drives it mounts the volume and
 * walks its folders up to 4 levels deep, reading, writing and truncating each file. It then
 * creates, removes and relabels entries at the root, and finally unmounts both drives.
 */
#include "fuzz_walk.h"

#include <cstring>
#include <string>

#include "ff.h"

namespace fat_fuzz {
namespace {

// budget is shared across the recursion, so a drive gets at most 299 directory reads in all.
void walk(const std::string& dir, int depth, int* budget) {
    DIR d;
    if(f_opendir(&d, dir.c_str()) != FR_OK) return;
    FILINFO fi;
    static BYTE buf[4096];
    while(--*budget > 0 && f_readdir(&d, &fi) == FR_OK && fi.fname[0]) {
        std::string p = dir + "/" + fi.fname;
        FILINFO st;
        f_stat(p.c_str(), &st);
        if(fi.fattrib & AM_DIR) {
            if(depth < 4) walk(p, depth + 1, budget);
            continue;
        }
        FIL f;
        // Tries read-write first and falls back to read-only, so read-only files are still read.
        if(f_open(&f, p.c_str(), FA_READ | FA_WRITE) != FR_OK && f_open(&f, p.c_str(), FA_READ) != FR_OK) continue;
        UINT n;
        // At most 16 reads of 4 KiB each, stopping at the end of the file.
        for(int i = 0; i < 16 && f_read(&f, buf, sizeof buf, &n) == FR_OK && n; i++) {}
        // Seeks to the middle and, when the write succeeds, cuts the file to its middle plus 4
        // bytes.
        f_lseek(&f, f_size(&f) / 2);
        f_write(&f, "fuzz", 4, &n);
        f_truncate(&f);
        f_close(&f);
    }
    f_closedir(&d);
}

void modify(const char* drive) {
    std::string root = drive;
    FIL f;
    UINT n;
    static BYTE data[3000];
    if(f_open(&f, (root + "/new file with a long name.txt").c_str(), FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
        f_write(&f, data, sizeof data, &n);
        f_lseek(&f, 9000);
        f_close(&f);
    }
    f_mkdir((root + "/NEWDIR").c_str());
    // More creates in the same folder take the path of the folder index.
    for(const char* name : {"/more one.txt", "/MORE2.TXT", "/more one.txt", "/more three"}) {
        if(f_open(&f, (root + name).c_str(), FA_WRITE | FA_CREATE_NEW) == FR_OK) f_close(&f);
    }
    for(const char* name : {"/more one.txt", "/MORE2.TXT", "/more three"}) f_unlink((root + name).c_str());
    f_unlink((root + "/new file with a long name.txt").c_str());
    f_unlink((root + "/NEWDIR").c_str());
    DWORD nfree;
    FATFS* fs;
    f_getfree(drive, &nfree, &fs);
    TCHAR label[40];
    DWORD vsn;
    f_getlabel(drive, label, &vsn);
    // The label is the drive prefix followed by FUZZ, for example "0:FUZZ".
    f_setlabel((root + "FUZZ").c_str());
}

} // namespace

void exercise_image() {
    static FATFS fs[2];
    const char* drives[2] = {"0:", "1:"};
    for(int v = 0; v < 2; v++) {
        std::memset(&fs[v], 0, sizeof fs[v]);
        if(f_mount(&fs[v], drives[v], 1) != FR_OK) continue;
        int budget = 300;
        walk(drives[v], 0, &budget);
        modify(drives[v]);
    }
    f_mount(nullptr, "0:", 0);
    f_mount(nullptr, "1:", 0);
}

} // namespace fat_fuzz
