/*
 * Serves the FAT library one disk through the generic driver list, backed either by a caller's
 * buffer or by an image file mapped shared into memory. Every attach first detaches, then link()
 * clears the statistics, fence, power cut and write protection and registers the driver; detach
 * unregisters and releases the file. Writes are counted, those outside the fence counted again,
 * and once the power cut is reached they are dropped while still reporting success. File disks
 * move runs of fewer than eight sectors through the mapping and longer runs through pread and
 * pwrite.
 */
#include "host_disk.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace fat_host {
namespace {

struct Disk {
    uint8_t* data = nullptr; // memory disk
    int fd = -1;             // file disk: a shared mapping for single sectors, pread/pwrite for runs
    uint8_t* view = nullptr;
    size_t size = 0;
    // Sector count answered to GET_SECTOR_COUNT; for memory disks it may differ from size / 512.
    uint32_t reported = 0;
    bool protect = false;
    uint32_t fence_first = 0;
    // With first 0 and count 0xFFFFFFFF the fence takes in every 32-bit sector, so nothing counts
    // as outside.
    uint32_t fence_count = 0xFFFFFFFF;
    uint64_t cut_after = UINT64_MAX; // the power goes once stats.sectors_written reaches it
    DiskStats stats;
    // Drive prefix filled in by FATFS_LinkDriver and read back by FATFS_UnLinkDriver.
    char path[4] = {};
    bool linked = false;
} g;

// Transfers of this many sectors or more go through the kernel in one call.
constexpr UINT kRun = 8;

DSTATUS disk_init(BYTE) {
    return g.protect ? STA_PROTECT : 0;
}
DSTATUS disk_stat(BYTE) {
    return g.protect ? STA_PROTECT : 0;
}

DRESULT disk_rd(BYTE, BYTE* buf, LBA_t sector, UINT count) {
    if(g.fd >= 0) {
        uint64_t off = static_cast<uint64_t>(sector) * 512, len = static_cast<uint64_t>(count) * 512;
        // File disks reject a transfer running past the file with RES_PARERR, where memory disks
        // read zeros.
        if(off + len > g.size) return RES_PARERR;
        // Single sectors (folders, FAT) come from the mapping; long runs in one read.
        if(count < kRun) {
            std::memcpy(buf, g.view + off, len);
            return RES_OK;
        }
        return pread(g.fd, buf, len, static_cast<off_t>(off)) == static_cast<ssize_t>(len) ? RES_OK : RES_ERROR;
    }
    for(UINT i = 0; i < count; i++) {
        uint64_t off = (static_cast<uint64_t>(sector) + i) * 512;
        if(off + 512 <= g.size)
            std::memcpy(buf + i * 512, g.data + off, 512);
        else
            std::memset(buf + i * 512, 0, 512);
    }
    return RES_OK;
}

DRESULT disk_wr(BYTE, const BYTE* buf, LBA_t sector, UINT count) {
    if(g.protect) return RES_WRPRT;
    // Example: cut_after 100 with 98 written, a write of 5 keeps 2 sectors through the recursive
    // call (98 + 2 is not above 100) and counts 3 as lost; once 100 are written every later sector
    // is lost.
    if(g.stats.sectors_written + count > g.cut_after) {
        // The sectors before the cut reach the disk, nothing after it (the caller is told all went well,
        // as a device that loses its power tells nobody).
        const uint64_t keep = g.cut_after - std::min(g.cut_after, g.stats.sectors_written);
        if(keep) disk_wr(0, buf, sector, static_cast<UINT>(keep));
        g.stats.sectors_lost += count - keep;
        return RES_OK;
    }
    for(UINT i = 0; i < count; i++) {
        uint64_t s = static_cast<uint64_t>(sector) + i;
        // The unsigned difference s - fence_first tests the range [first, first + count) without
        // overflow.
        if(s < g.fence_first || s - g.fence_first >= g.fence_count) g.stats.writes_outside++;
        g.stats.sectors_written++;
        // Memory-disk sectors past size are counted but not stored.
        if(g.fd < 0 && s * 512 + 512 <= g.size) std::memcpy(g.data + s * 512, buf + i * 512, 512);
    }
    if(g.fd >= 0) {
        uint64_t off = static_cast<uint64_t>(sector) * 512, len = static_cast<uint64_t>(count) * 512;
        if(off + len > g.size) return RES_PARERR;
        // Like reads: a few sectors into the mapping (no call into the kernel), runs in one write.
        if(count < kRun) {
            std::memcpy(g.view + off, buf, len);
            return RES_OK;
        }
        return pwrite(g.fd, buf, len, static_cast<off_t>(off)) == static_cast<ssize_t>(len) ? RES_OK : RES_ERROR;
    }
    return RES_OK;
}

DRESULT disk_ctl(BYTE, BYTE cmd, void* buf) {
    switch(cmd) {
    case CTRL_SYNC:
        return RES_OK;
    case GET_SECTOR_COUNT:
        *static_cast<LBA_t*>(buf) = g.reported;
        return RES_OK;
    case GET_SECTOR_SIZE:
        *static_cast<WORD*>(buf) = 512;
        return RES_OK;
    case GET_BLOCK_SIZE:
        *static_cast<DWORD*>(buf) = 1;
        return RES_OK;
    default:
        return RES_PARERR;
    }
}

const Diskio_drvTypeDef kDriver = {disk_init, disk_stat, disk_rd, disk_wr, disk_ctl};

// Each attach starts unprotected, unfenced, without a power cut and with zeroed statistics.
void link() {
    g.stats = {};
    g.fence_first = 0;
    g.fence_count = 0xFFFFFFFF;
    g.cut_after = UINT64_MAX;
    g.protect = false;
    FATFS_LinkDriver(&kDriver, g.path);
    g.linked = true;
}

} // namespace

bool attach_file(const std::string& path) {
    detach();
    int fd = ::open(path.c_str(), O_RDWR);
    if(fd < 0) return false;
    struct stat st {};
    // Empty files and sizes that are not a multiple of 512 are refused.
    if(fstat(fd, &st) != 0 || st.st_size <= 0 || st.st_size % 512) {
        ::close(fd);
        return false;
    }
    void* view = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if(view == MAP_FAILED) {
        ::close(fd);
        return false;
    }
    g.view = static_cast<uint8_t*>(view);
    g.fd = fd;
    g.size = static_cast<size_t>(st.st_size);
    g.reported = static_cast<uint32_t>(g.size / 512);
    link();
    return true;
}

void attach_memory(uint8_t* data, size_t size, uint32_t reported_sectors) {
    detach();
    g.data = data;
    g.size = size;
    g.reported = reported_sectors ? reported_sectors : static_cast<uint32_t>(size / 512);
    link();
}

void detach() {
    if(g.linked) FATFS_UnLinkDriver(g.path);
    g.linked = false;
    if(g.view) munmap(g.view, g.size);
    g.view = nullptr;
    if(g.fd >= 0) ::close(g.fd);
    g.fd = -1;
    g.data = nullptr;
    g.size = 0;
}

void set_write_protect(bool on) {
    g.protect = on;
}

void set_fence(uint32_t first, uint32_t count) {
    g.fence_first = first;
    g.fence_count = count;
}

// The cut is relative: with 50 sectors written, set_power_cut(10) drops everything after the 60th.
void set_power_cut(uint64_t sectors) {
    g.cut_after = g.stats.sectors_written + sectors;
}

const DiskStats& stats() {
    return g.stats;
}

bool create_image(const std::string& path, uint64_t bytes) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if(fd < 0) return false;
    bool ok = ftruncate(fd, static_cast<off_t>(bytes)) == 0;
    ::close(fd);
    return ok;
}

} // namespace fat_host
