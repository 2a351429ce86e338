// The card's FAT volumes behind the service's table of operations. Every call comes from the
// storage service thread, so the FAT library runs without locks.

#include "storage_ext.h"

#include <array>
#include <string.h>
#include <strings.h>

#include <diskio.h>
#include <ff.h>
#include <fatfs.h>
#include <vesk_hal_sdmmc.h>

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_log.h>
#include <vesk/core/vesk_memmgr.h>

#define TAG "StorageExt"

// Written as the volume label after each format.
#define STORAGE_EXT_LABEL "Tambrel SD"

namespace {

// Scratch buffer for f_mkfs and f_fdisk, one sector in size.
constexpr UINT kWorkBufferSize = 512;
// Every byte count here assumes 512-byte sectors.
constexpr uint64_t kSectorSize = 512;

// The smallest exFAT volume the FAT library formats, and room for it to align two partitions:
// partitioning refuses a card below partition 1 plus these before it writes anything.
constexpr LBA_t kExfatMinimumSectors = 0x1000;
constexpr LBA_t kPartitionAlignmentSlack = 2 * 2048;

// Per-volume state reached through StorageData::data; fs is the object registered with f_mount for
// this drive.
struct SDData {
    FATFS* fs;
    // Four bytes: room for a three-character prefix and its terminator.
    char* path; // drive prefix, "0:/" or "1:/"
};

// A GPT card carries a protective MBR: one entry of type 0xEE over the disk. The volumes are
// found through the MBR's own entries only, so such a card shows no volume although it may
// hold FAT ones.
bool card_has_gpt() {
    auto* sector = static_cast<BYTE*>(malloc(kSectorSize));
    bool gpt = false;
    // A sector counts as an MBR only if it ends in 0x55 0xAA; its four 16-byte entries start at
    // byte 446, each with its type at offset 4.
    if(disk_read(0, sector, 0, 1) == RES_OK && sector[510] == 0x55 && sector[511] == 0xAA) {
        for(int i = 0; i < 4; i++) gpt = gpt || sector[446 + i * 16 + 4] == 0xEE;
    }
    free(sector);
    return gpt;
}

// ctx is always the StorageData whose data storage_ext_init set to an SDData.
SDData* sd_data(void* ctx) {
    return static_cast<SDData*>(static_cast<StorageData*>(ctx)->data);
}

// Several library results collapse into one: missing file, missing path and missing filesystem all
// become FSE_NOT_EXIST, and any result not listed becomes FSE_INTERNAL.
FS_Error storage_ext_parse_error(FRESULT result) {
    switch(result) {
    case FR_OK:
        return FSE_OK;
    case FR_NOT_READY:
        return FSE_NOT_READY;
    case FR_NO_FILE:
    case FR_NO_PATH:
    case FR_NO_FILESYSTEM:
        return FSE_NOT_EXIST;
    case FR_INVALID_NAME:
        return FSE_INVALID_NAME;
    case FR_DENIED:
        return FSE_DENIED;
    case FR_EXIST:
        return FSE_EXIST;
    case FR_INVALID_OBJECT:
    case FR_INVALID_PARAMETER:
        return FSE_INVALID_PARAMETER;
    default:
        return FSE_INTERNAL;
    }
}

// Leaves the library's result and its meaning in the handle; true when it is FSE_OK.
bool storage_ext_set_result(File* file, FRESULT result) {
    // The raw library code is kept next to the mapped one so the exact failure stays visible.
    file->internal_error_id = result;
    file->error_id = storage_ext_parse_error(result);
    return file->error_id == FSE_OK;
}

template <typename Object>
Object* storage_ext_object(void* ctx, File* file) {
    // The library object is stored in the handle's entry on this volume's list; it is null after
    // release.
    return static_cast<Object*>(storage_get_storage_file_data(file, static_cast<StorageData*>(ctx)));
}

// A fresh library object, attached to the handle's entry before the library sees it, so
// that close releases it whether the open worked or not.
template <typename Object>
Object* storage_ext_attach_object(void* ctx, File* file) {
    auto* object = static_cast<Object*>(malloc(sizeof(Object)));
    storage_set_storage_file_data(file, object, static_cast<StorageData*>(ctx));
    return object;
}

template <typename Object>
void storage_ext_release_object(void* ctx, File* file, Object* object) {
    free(object);
    // The entry is cleared after the free, so the list keeps no pointer to freed memory.
    storage_set_storage_file_data(file, nullptr, static_cast<StorageData*>(ctx));
}

void storage_ext_fill_info(const FILINFO& entry, FileInfo* fileinfo) {
    if(!fileinfo) return;
    // Only size and the directory flag are copied; a null fileinfo is allowed.
    fileinfo->size = entry.fsize;
    fileinfo->flags = (entry.fattrib & AM_DIR) ? FSF_DIRECTORY : 0;
}

FRESULT storage_ext_mkfs(const char* path, BYTE format) {
    // Zero fields let the library pick its defaults for FAT count, alignment, root entries and
    // cluster size.
    const MKFS_PARM options = {.fmt = format, .n_fat = 0, .align = 0, .n_root = 0, .au_size = 0};
    void* work = malloc(kWorkBufferSize);
    const FRESULT result = f_mkfs(path, &options, work, kWorkBufferSize);
    free(work);
    return result;
}

/* Files */

bool storage_ext_file_open(void* ctx, File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    struct ModeBit {
        uint8_t ours;
        BYTE library;
    };
    constexpr std::array<ModeBit, 4> kOpenModes{{
        {FSOM_OPEN_ALWAYS, FA_OPEN_ALWAYS},
        {FSOM_OPEN_APPEND, FA_OPEN_APPEND},
        {FSOM_CREATE_NEW, FA_CREATE_NEW},
        {FSOM_CREATE_ALWAYS, FA_CREATE_ALWAYS},
    }};
    BYTE mode = 0;
    if(access_mode & FSAM_READ) mode |= FA_READ;
    if(access_mode & FSAM_WRITE) mode |= FA_WRITE;
    // The bits are translated one by one and may combine; for example, read and write access with
    // FSOM_OPEN_APPEND gives FA_READ | FA_WRITE | FA_OPEN_APPEND.
    for(const ModeBit& bit : kOpenModes) {
        if(open_mode & bit.ours) mode |= bit.library;
    }
    FIL* object = storage_ext_attach_object<FIL>(ctx, file);
    return storage_ext_set_result(file, f_open(object, path, mode));
}

bool storage_ext_file_close(void* ctx, File* file) {
    FIL* object = storage_ext_object<FIL>(ctx, file);
    const FRESULT result = f_close(object);
    // Released even when f_close fails, so each handle's object is freed exactly once.
    storage_ext_release_object(ctx, file, object);
    return storage_ext_set_result(file, result);
}

uint32_t storage_ext_file_read(void* ctx, File* file, void* buff, uint32_t bytes_to_read) {
    // Starts at zero, so a failed call reports no bytes; a partial transfer reports its count,
    // with the error left in the handle.
    UINT moved = 0;
    storage_ext_set_result(file, f_read(storage_ext_object<FIL>(ctx, file), buff, bytes_to_read, &moved));
    return moved;
}

uint32_t storage_ext_file_write(void* ctx, File* file, const void* buff, uint32_t bytes_to_write) {
    UINT moved = 0;
    storage_ext_set_result(file, f_write(storage_ext_object<FIL>(ctx, file), buff, bytes_to_write, &moved));
    return moved;
}

bool storage_ext_file_seek(void* ctx, File* file, uint32_t offset, bool from_start) {
    FIL* object = storage_ext_object<FIL>(ctx, file);
    // Example: at position 100, a relative seek with offset 20 targets 120.
    const FSIZE_t target = from_start ? offset : f_tell(object) + static_cast<FSIZE_t>(offset);
    const FRESULT result = f_lseek(object, target);
    return storage_ext_set_result(file, static_cast<FRESULT>(result & 0xFF));
}

uint64_t storage_ext_file_tell(void* ctx, File* file) {
    // f_tell and f_size only read fields of the open object and cannot fail, so the error is
    // simply reset.
    file->error_id = FSE_OK;
    return f_tell(storage_ext_object<FIL>(ctx, file));
}

bool storage_ext_file_truncate(void* ctx, File* file) {
    return storage_ext_set_result(file, f_truncate(storage_ext_object<FIL>(ctx, file)));
}

uint64_t storage_ext_file_size(void* ctx, File* file) {
    file->error_id = FSE_OK;
    return f_size(storage_ext_object<FIL>(ctx, file));
}

bool storage_ext_file_sync(void* ctx, File* file) {
    return storage_ext_set_result(file, f_sync(storage_ext_object<FIL>(ctx, file)));
}

bool storage_ext_file_eof(void* ctx, File* file) {
    storage_ext_set_result(file, FR_OK);
    return f_eof(storage_ext_object<FIL>(ctx, file));
}

/* Directories */

bool storage_ext_dir_open(void* ctx, File* file, const char* path) {
    DIR* object = storage_ext_attach_object<DIR>(ctx, file);
    return storage_ext_set_result(file, f_opendir(object, path));
}

bool storage_ext_dir_close(void* ctx, File* file) {
    DIR* object = storage_ext_object<DIR>(ctx, file);
    const FRESULT result = f_closedir(object);
    storage_ext_release_object(ctx, file, object);
    return storage_ext_set_result(file, result);
}

bool storage_ext_dir_read(void* ctx, File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    // Zeroed so that a failed read yields an empty name and zeroed info.
    FILINFO entry = {};
    storage_ext_set_result(file, f_readdir(storage_ext_object<DIR>(ctx, file), &entry));
    storage_ext_fill_info(entry, fileinfo);
    if(name && name_length > 0) {
        strncpy(name, entry.fname, name_length - 1);
        name[name_length - 1] = '\0';
    }
    // The library marks the end of a directory with an empty name and FR_OK; turning that into
    // FSE_NOT_EXIST lets callers loop until the read returns false.
    if(file->error_id == FSE_OK && entry.fname[0] == '\0') file->error_id = FSE_NOT_EXIST;
    return file->error_id == FSE_OK;
}

bool storage_ext_dir_rewind(void* ctx, File* file) {
    // A null FILINFO makes f_readdir rewind the directory to its first entry.
    return storage_ext_set_result(file, f_readdir(storage_ext_object<DIR>(ctx, file), nullptr));
}

/* Paths */

FS_Error storage_ext_common_stat(void* ctx, const char* path, FileInfo* fileinfo) {
    (void)ctx;
    FILINFO entry = {};
    const FRESULT result = f_stat(path, &entry);
    // Info is filled even when f_stat fails, from the zeroed entry.
    storage_ext_fill_info(entry, fileinfo);
    return storage_ext_parse_error(result);
}

FS_Error storage_ext_common_remove(void* ctx, const char* path) {
    (void)ctx;
    return storage_ext_parse_error(f_unlink(path));
}

FS_Error storage_ext_common_mkdir(void* ctx, const char* path) {
    (void)ctx;
    return storage_ext_parse_error(f_mkdir(path));
}

FS_Error storage_ext_common_fs_info(void* ctx, const char* fs_path, uint64_t* total_space, uint64_t* free_space) {
    (void)ctx;
    DWORD free_clusters = 0;
    FATFS* fs = nullptr;
    const FRESULT result = f_getfree(fs_path, &free_clusters, &fs);
    if(result == FR_OK) {
        const uint64_t cluster_bytes = static_cast<uint64_t>(fs->csize) * kSectorSize;
        // The first two FAT entries are reserved, so n_fatent - 2 is the cluster count; with 64
        // sectors per cluster a cluster holds 64 * 512 = 32768 bytes.
        if(total_space) *total_space = static_cast<uint64_t>(fs->n_fatent - 2) * cluster_bytes;
        if(free_space) *free_space = static_cast<uint64_t>(free_clusters) * cluster_bytes;
    }
    return storage_ext_parse_error(result);
}

bool storage_ext_common_equivalent_path(const char* path1, const char* path2) {
    // Ignores letter case as FAT lookup does, but compares separators and dots byte by byte, so
    // callers fold both paths first.
    return strcasecmp(path1, path2) == 0;
}

/* Volumes */

FS_Error storage_ext_mount_proxy(void* ctx) {
    return storage_ext_mount(static_cast<StorageData*>(ctx));
}

FS_Error storage_ext_unmount_proxy(void* ctx) {
    return storage_ext_unmount(static_cast<StorageData*>(ctx));
}

FS_Error storage_ext_format(void* ctx) {
    auto* storage = static_cast<StorageData*>(ctx);
    SDData* sd = sd_data(ctx);
    FRESULT result = storage_ext_mkfs(sd->path, FM_ANY);
    // status records how far the format got: each step that succeeds advances it, and it reaches
    // StorageStatusOK only after the mount succeeds.
    storage->status = StorageStatusNotAccessible;
    if(result == FR_OK) {
        storage->status = StorageStatusNoFS;
        // The label goes to this drive: its number, a colon, then the text.
        char label[sizeof(STORAGE_EXT_LABEL) + 2] = {sd->path[0], sd->path[1]};
        strcpy(label + 2, STORAGE_EXT_LABEL);
        result = f_setlabel(label);
    }
    if(result == FR_OK) {
        storage->status = StorageStatusNotMounted;
        result = f_mount(sd->fs, sd->path, 1);
    }
    if(result == FR_OK) storage->status = StorageStatusOK;
    return storage_ext_parse_error(result);
}

FS_Error storage_ext_info(void* ctx, SDInfo* info) {
    SDData* sd = sd_data(ctx);
    // Zeroed first, so fields from a failed step read zero.
    memset(info, 0, sizeof(SDInfo));
    FRESULT result = f_getlabel(sd->path, info->label, nullptr);
    if(result == FR_OK) {
        DWORD free_clusters = 0;
        FATFS* fs = nullptr;
        result = f_getfree(sd->path, &free_clusters, &fs);
        if(result == FR_OK) {
            constexpr std::array<SDFsType, 5> kTypes{FST_UNKNOWN, FST_FAT12, FST_FAT16, FST_FAT32, FST_EXFAT};
            // Library types 1 to 4 map to FAT12 through exFAT; any other value maps to unknown.
            info->fs_type = fs->fs_type < kTypes.size() ? kTypes[fs->fs_type] : FST_UNKNOWN;
            const uint64_t total_sectors = static_cast<uint64_t>(fs->n_fatent - 2) * fs->csize;
            const uint64_t free_sectors = static_cast<uint64_t>(free_clusters) * fs->csize;
            info->kb_total = static_cast<uint32_t>(total_sectors / 1024 * 512);
            info->kb_free = static_cast<uint32_t>(free_sectors / 1024 * 512);
            info->cluster_size = fs->csize;
            info->sector_size = kSectorSize;
        }
    }
    VeskHalSdInfo card = {};
    // Card identity is filled even when the filesystem steps failed; the return value reflects
    // only those steps.
    if(vesk_hal_sdmmc_get_card_info(&card)) {
        info->manufacturer_id = card.manufacturer_id;
        memcpy(info->oem_id, card.oem_id, sizeof(info->oem_id));
        memcpy(info->product_name, card.product_name, sizeof(info->product_name));
        info->product_revision_major = card.product_revision_major;
        info->product_revision_minor = card.product_revision_minor;
        info->product_serial_number = card.product_serial_number;
        info->manufacturing_month = card.manufacturing_month;
        info->manufacturing_year = card.manufacturing_year;
    }
    return storage_ext_parse_error(result);
}

// cstr_storage_path puts this prefix in front of every path handed to the backend.
const char* storage_ext_prefix(void* ctx) {
    return sd_data(ctx)->path;
}

// The table handed to the service; every card operation in storage_processing goes through it.
constexpr FS_Api fs_api = {
    .file =
        {
            .open = storage_ext_file_open,
            .close = storage_ext_file_close,
            .read = storage_ext_file_read,
            .write = storage_ext_file_write,
            .seek = storage_ext_file_seek,
            .tell = storage_ext_file_tell,
            .truncate = storage_ext_file_truncate,
            .size = storage_ext_file_size,
            .sync = storage_ext_file_sync,
            .eof = storage_ext_file_eof,
        },
    .dir =
        {
            .open = storage_ext_dir_open,
            .close = storage_ext_dir_close,
            .read = storage_ext_dir_read,
            .rewind = storage_ext_dir_rewind,
        },
    .common =
        {
            .stat = storage_ext_common_stat,
            .remove = storage_ext_common_remove,
            .mkdir = storage_ext_common_mkdir,
            .fs_info = storage_ext_common_fs_info,
            .equivalent_path = storage_ext_common_equivalent_path,
        },
    .storage =
        {
            .mount = storage_ext_mount_proxy,
            .unmount = storage_ext_unmount_proxy,
            .format = storage_ext_format,
            .info = storage_ext_info,
            .prefix = storage_ext_prefix,
        },
};

} // namespace

extern "C" {

// logical_unit_number picks the drive, and fatfs_init writes its prefix into path; nothing is
// mounted here and status is not set.
void storage_ext_init(StorageData* storage, size_t logical_unit_number) {
    auto* sd = static_cast<SDData*>(malloc(sizeof(SDData)));
    sd->fs = static_cast<FATFS*>(malloc(sizeof(FATFS)));
    sd->path = static_cast<char*>(malloc(4));
    storage->data = sd;
    storage->fs_api = &fs_api;
    fatfs_init(sd->path, logical_unit_number);
}

FS_Error storage_ext_init_bsp(void) {
    return vesk_hal_sdmmc_init_card() ? FSE_OK : FSE_NOT_READY;
}

FS_Error storage_ext_mount(StorageData* storage) {
    SDData* sd = static_cast<SDData*>(storage->data);
    // Option 1 mounts immediately, so an unreadable card fails here rather than on first access.
    const FRESULT result = f_mount(sd->fs, sd->path, 1);
    // The GPT check only adds a log line explaining the failure; the result is still
    // FSE_NOT_EXIST.
    if(result == FR_NO_FILESYSTEM && card_has_gpt()) {
        VESK_LOG_E(TAG, "Card has a GPT partition table: the MBR layout is needed");
    }
    const FS_Error error = storage_ext_parse_error(result);
    // status is raised only on success; on failure it keeps its old value.
    if(error == FSE_OK) storage->status = StorageStatusOK;
    return error;
}

FS_Error storage_ext_unmount(StorageData* storage) {
    SDData* sd = static_cast<SDData*>(storage->data);
    // A null FATFS unregisters the drive, after which the volume reports not ready.
    const FS_Error error = storage_ext_parse_error(f_mount(nullptr, sd->path, 0));
    if(error == FSE_OK) storage->status = StorageStatusNotReady;
    return error;
}

FS_Error storage_ext_mk_partitions(void) {
    LBA_t sector_count = 0;
    // The sector count of the whole card on drive 0.
    const DRESULT ioctl_result = disk_ioctl(0, GET_SECTOR_COUNT, &sector_count);
    if(ioctl_result != RES_OK) {
        VESK_LOG_E(TAG, "disk_ioctl failed: %d", ioctl_result);
        return FSE_INTERNAL;
    }
    // Partition 2 takes what partition 1 leaves; a card without room for both keeps its layout.
    if(sector_count < STORAGE_EXT_BACKUP_SECTORS + kPartitionAlignmentSlack + kExfatMinimumSectors) {
        VESK_LOG_E(TAG, "Card too small for partitions: %lu sectors", static_cast<unsigned long>(sector_count));
        return FSE_INVALID_PARAMETER;
    }

    // Partition 1 gets the backup size and partition 2 the rest of the card, both given as sector
    // counts.
    const LBA_t partitions[4] = {STORAGE_EXT_BACKUP_SECTORS, sector_count - STORAGE_EXT_BACKUP_SECTORS, 0, 0};
    void* work = malloc(kWorkBufferSize);
    FRESULT result = f_fdisk(0, partitions, work);
    free(work);
    if(result != FR_OK) {
        VESK_LOG_E(TAG, "f_fdisk failed: %d", result);
        return storage_ext_parse_error(result);
    }

    // Both volumes are formatted as exFAT; if the first format fails, the new partition table
    // stays and the second volume is left unformatted.
    for(const char* volume : {"0:/", "1:/"}) {
        result = storage_ext_mkfs(volume, FM_EXFAT);
        if(result != FR_OK) {
            VESK_LOG_E(TAG, "f_mkfs \"%s\" failed: %d", volume, result);
            return storage_ext_parse_error(result);
        }
    }
    return FSE_OK;
}

} // extern "C"
