// fatimage: makes and inspects SD card images with the image's own FAT library.
//
//   fatimage mkfs IMAGE MIB [fat12|fat16|fat32|exfat|any]   one volume, no partition table
//   fatimage card IMAGE MIB                                  the card layout: two exFAT partitions
//   fatimage [-p N] put IMAGE HOSTFILE PATH                  copy a file in
//   fatimage [-p N] get IMAGE PATH HOSTFILE                  copy a file out
//   fatimage [-p N] from-dir IMAGE HOSTDIR [PATH]            copy a folder tree in
//   fatimage [-p N] ls IMAGE [PATH]                          list recursively with sizes
//   fatimage [-p N] label IMAGE [TEXT]                       show or set the volume label
//
// -p N selects partition N (1-4); without it the first volume found is used.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ff.h"
#include "host_disk.h"

namespace fsys = std::filesystem;

namespace {

// Names indexed by FRESULT value, starting at FR_OK; its 20 entries match the `res < 20` bound in
// check.
const char* kResultNames[] = {"OK",
                              "DISK_ERR",
                              "INT_ERR",
                              "NOT_READY",
                              "NO_FILE",
                              "NO_PATH",
                              "INVALID_NAME",
                              "DENIED",
                              "EXIST",
                              "INVALID_OBJECT",
                              "WRITE_PROTECTED",
                              "INVALID_DRIVE",
                              "NOT_ENABLED",
                              "NO_FILESYSTEM",
                              "MKFS_ABORTED",
                              "TIMEOUT",
                              "LOCKED",
                              "NOT_ENOUGH_CORE",
                              "TOO_MANY_OPEN_FILES",
                              "INVALID_PARAMETER"};

// Prints a failing result with its context and returns false, so callers can chain checks with &&
// and ||; e.g. a result indexing "NO_FILE" for "open 0:/x" prints "fatimage: open 0:/x:
// FR_NO_FILE".
bool check(FRESULT res, const std::string& what) {
    if(res == FR_OK) return true;
    std::fprintf(stderr, "fatimage: %s: FR_%s\n", what.c_str(), res < 20 ? kResultNames[res] : "?");
    return false;
}

// Adds the drive prefix and makes sure there is a leading slash: "a/b" becomes "0:/a/b", "/a"
// becomes "0:/a" and "" becomes "0:/".
std::string vol_path(const std::string& p) {
    return "0:" + (p.empty() || p[0] != '/' ? "/" + p : p);
}

int make_volume(const std::string& image, uint64_t mib, const std::string& kind) {
    // fat12 and fat16 both map to FM_FAT, so which of the two the volume gets is left to f_mkfs;
    // any unknown word falls through to FM_ANY.
    BYTE fmt = kind == "fat12" || kind == "fat16" ? FM_FAT
               : kind == "fat32"                  ? FM_FAT32
               : kind == "exfat"                  ? FM_EXFAT
                                                  : FM_ANY;
    // MIB shifted left by 20 gives bytes, e.g. 64 becomes 67108864.
    if(!fat_host::create_image(image, mib << 20) || !fat_host::attach_file(image)) return 1;
    // Partition 0 on drive 0 means the whole drive, which matches FM_SFD below: no partition table
    // is written.
    VolToPart[0] = {0, 0};
    MKFS_PARM opt = {static_cast<BYTE>(fmt | FM_SFD), 0, 0, 0, 0};
    BYTE work[FF_MAX_SS * 8];
    return check(f_mkfs("0:", &opt, work, sizeof work), "mkfs") ? 0 : 1;
}

int make_card(const std::string& image, uint64_t mib) {
    if(!fat_host::create_image(image, mib << 20) || !fat_host::attach_file(image)) return 1;
    // Volumes 0 and 1 are partitions 1 and 2 of drive 0, so after f_fdisk, "0:" and "1:" format
    // the two partitions separately.
    VolToPart[0] = {0, 1};
    VolToPart[1] = {0, 2};
    LBA_t count = 0;
    disk_ioctl(0, GET_SECTOR_COUNT, &count);
    // The first partition takes 524288 sectors, which the message counts as 256 MiB; the second
    // partition needs at least one more sector.
    if(count <= 524288) {
        std::fprintf(stderr, "fatimage: a card needs more than 256 MiB\n");
        return 1;
    }
    // Sizes are sector counts, e.g. a 1024 MiB image of 512-byte sectors has 2097152 sectors and
    // gives the second partition 1572864 of them.
    const LBA_t sizes[4] = {524288, count - 524288, 0, 0};
    BYTE work[FF_MAX_SS * 8];
    MKFS_PARM opt = {FM_EXFAT, 0, 0, 0, 0};
    // The partition table must be written before either partition can be formatted; both formats
    // share the options and work buffer, and the chain stops at the first failure.
    if(!check(f_fdisk(0, sizes, work), "fdisk") || !check(f_mkfs("0:", &opt, work, sizeof work), "mkfs 0:") ||
       !check(f_mkfs("1:", &opt, work, sizeof work), "mkfs 1:")) {
        return 1;
    }
    return 0;
}

// Copies one host file into the volume in 1 MiB chunks; FA_CREATE_ALWAYS replaces any existing
// file at that path.
bool put(const std::string& host, const std::string& path) {
    std::ifstream in(host, std::ios::binary);
    if(!in) {
        std::fprintf(stderr, "fatimage: cannot read %s\n", host.c_str());
        return false;
    }
    FIL f;
    if(!check(f_open(&f, path.c_str(), FA_WRITE | FA_CREATE_ALWAYS), "open " + path)) return false;
    // The buffer is allocated once and reused by every call, including calls from from_dir's
    // recursion.
    static std::vector<char> buf(1 << 20);
    bool ok = true;
    while(ok && in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        UINT n = static_cast<UINT>(in.gcount()), bw = 0;
        // A read of zero bytes means end of file; a short last read sets the stream's fail state,
        // so the loop also ends right after it.
        if(!n) break;
        ok = check(f_write(&f, buf.data(), n, &bw), "write " + path);
        // f_write can succeed yet write fewer bytes when the volume is full; that case is reported
        // as FR_DENIED with a note.
        if(ok && bw != n) ok = check(FR_DENIED, "write " + path + " (volume full)");
    }
    // The file is closed even after a failed write, and a failed close on its own also fails the
    // copy.
    return check(f_close(&f), "close " + path) && ok;
}

bool get(const std::string& path, const std::string& host) {
    FIL f;
    // The host file is opened only after the source opens, so a missing source creates no host
    // file.
    if(!check(f_open(&f, path.c_str(), FA_READ), "open " + path)) return false;
    std::ofstream out(host, std::ios::binary);
    static std::vector<char> buf(1 << 20);
    bool ok = true;
    for(;;) {
        UINT br = 0;
        // Ends on a read error, recorded in ok, or on a zero-byte read at end of file.
        if(!(ok = check(f_read(&f, buf.data(), static_cast<UINT>(buf.size()), &br), "read " + path)) || !br) break;
        out.write(buf.data(), br);
    }
    f_close(&f);
    // The close result is ignored; success depends on the reads and on the output stream's state.
    return ok && static_cast<bool>(out);
}

bool from_dir(const std::string& host, const std::string& path) {
    // Paths ending in '/' or ':' name a volume root, which already exists; an existing folder is
    // accepted too.
    if(path.back() != '/' && path.back() != ':') {
        FRESULT res = f_mkdir(path.c_str());
        if(res != FR_EXIST && !check(res, "mkdir " + path)) return false;
    }
    std::vector<fsys::directory_entry> entries{fsys::directory_iterator(host), fsys::directory_iterator()};
    // Sorting by path gives a stable copy order; the first failure stops the walk and keeps
    // whatever was already copied.
    std::sort(entries.begin(), entries.end());
    for(const auto& e : entries) {
        // Joins without doubling the slash: "0:/" plus "a" gives "0:/a", and "0:/d" plus "a" gives
        // "0:/d/a".
        std::string target = path + (path.back() == '/' ? "" : "/") + e.path().filename().string();
        if(e.is_directory()) {
            if(!from_dir(e.path().string(), target)) return false;
        } else if(!put(e.path().string(), target)) {
            return false;
        }
    }
    return true;
}

// Prints one folder's entries before descending; subfolders are visited only after f_closedir, so
// at most one directory is open at a time.
bool list(const std::string& path, const std::string& shown) {
    DIR d;
    if(!check(f_opendir(&d, path.c_str()), "opendir " + path)) return false;
    FILINFO fi;
    std::vector<std::pair<std::string, bool>> subdirs;
    // An empty name marks the end of the folder; a read error also just ends this folder's
    // listing.
    while(f_readdir(&d, &fi) == FR_OK && fi.fname[0]) {
        std::string name = shown + "/" + fi.fname;
        if(fi.fattrib & AM_DIR) {
            // Folders get a blank 12-wide size column and a trailing slash.
            std::printf("%12s  %s/\n", "", name.c_str());
            subdirs.emplace_back(fi.fname, true);
        } else {
            std::printf("%12llu  %s\n", static_cast<unsigned long long>(fi.fsize), name.c_str());
        }
    }
    f_closedir(&d);
    for(const auto& [n, is_dir] : subdirs) {
        // `shown` starts empty, so top-level entries print as "/name".
        if(!list(path + (path.back() == '/' ? "" : "/") + n, shown + "/" + n)) return false;
    }
    return true;
}

int usage() {
    std::fprintf(stderr, "usage: fatimage mkfs IMAGE MIB [fat12|fat16|fat32|exfat|any]\n"
                         "       fatimage card IMAGE MIB\n"
                         "       fatimage [-p N] put IMAGE HOSTFILE PATH\n"
                         "       fatimage [-p N] get IMAGE PATH HOSTFILE\n"
                         "       fatimage [-p N] from-dir IMAGE HOSTDIR [PATH]\n"
                         "       fatimage [-p N] ls IMAGE [PATH]\n"
                         "       fatimage [-p N] label IMAGE [TEXT]\n");
    // Exit code 2 marks misuse, apart from 1 for a failed operation.
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    BYTE part = 0;
    // -p is recognized only as the first argument; atoi gives 0 for non-numeric text, which means
    // the first volume found, and values above 4 are rejected.
    if(args.size() >= 2 && args[0] == "-p") {
        part = static_cast<BYTE>(std::atoi(args[1].c_str()));
        if(part > 4) return usage();
        args.erase(args.begin(), args.begin() + 2);
    }
    if(args.size() < 2) return usage();
    const std::string& cmd = args[0];
    const std::string& image = args[1];
    // mkfs and card create and attach the image themselves and set VolToPart on their own, so they
    // skip the mount below and ignore -p.
    if(cmd == "mkfs" && args.size() >= 3) {
        int rc = make_volume(image, std::stoull(args[2]), args.size() > 3 ? args[3] : "any");
        fat_host::detach();
        return rc;
    }
    if(cmd == "card" && args.size() == 3) {
        int rc = make_card(image, std::stoull(args[2]));
        fat_host::detach();
        return rc;
    }
    if(!fat_host::attach_file(image)) {
        std::fprintf(stderr, "fatimage: cannot open %s\n", image.c_str());
        return 1;
    }
    VolToPart[0] = {0, part};
    FATFS fs{};
    // Option 1 mounts at once, so an image with no volume fails here instead of on the first file
    // operation.
    bool ok = check(f_mount(&fs, "0:", 1), "mount");
    if(ok) {
        if(cmd == "put" && args.size() == 4)
            ok = put(args[2], vol_path(args[3]));
        else if(cmd == "get" && args.size() == 4)
            ok = get(vol_path(args[2]), args[3]);
        else if(cmd == "from-dir" && args.size() >= 3)
            ok = from_dir(args[2], vol_path(args.size() > 3 ? args[3] : "/"));
        else if(cmd == "ls")
            ok = list(vol_path(args.size() > 2 ? args[2] : "/"), "");
        else if(cmd == "label" && args.size() == 2) {
            TCHAR label[40];
            ok = check(f_getlabel("0:", label, nullptr), "label");
            if(ok) std::printf("%s\n", label);
        } else if(cmd == "label" && args.size() == 3) {
            // f_setlabel takes the drive prefix and the label as one string, e.g. "0:DATA".
            ok = check(f_setlabel(("0:" + args[2]).c_str()), "label");
        } else {
            // An unknown command or a wrong argument count still unmounts and detaches before
            // printing usage.
            f_mount(nullptr, "0:", 0);
            fat_host::detach();
            return usage();
        }
    }
    f_mount(nullptr, "0:", 0);
    fat_host::detach();
    return ok ? 0 : 1;
}
