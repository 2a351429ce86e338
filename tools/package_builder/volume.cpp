/*
 * Implements the host file helpers and both kinds of Volume. FolderVolume maps card paths onto a
 * host folder by the FAT name rules. CardVolume attaches a card image file to the FAT library
 * through fat_host. It mounts partition 1 only to check it, then keeps partition 2 mounted as
 * drive "1:" for every read and write until it is destroyed. make_card_image partitions and
 * formats a fresh image with f_fdisk and f_mkfs, and make_card_with_folder sizes an image from a
 * folder and copies the folder onto "/ext". The VolToPart table and the attached image are global
 * to the FAT library, so each card function sets the drive mapping before it mounts and detaches
 * when it is done.
 */
#include "volume.hpp"

#include <fstream>
#include <memory>
#include <stdexcept>

#include "host_disk.h"

namespace package_builder {
namespace {

// The card's logical drives, as the device binds them.
constexpr const char* kBackupDrive = "0:";
// ext_path puts this drive in front of every path a CardVolume is given.
constexpr const char* kExtDrive = "1:";
// Partition 1, the backup volume, as the device partitions a card.
constexpr uint64_t kBackupSectors = 524288;
// The device mounts "/ext" only when the backup volume holds at most this many bytes.
constexpr uint64_t kBackupMaxBytes = 0x200FFFFFu;

// Wording for the runtime_error messages; a result without a case of its own is reported by its
// number.
std::string fat_error(FRESULT result) {
    switch(result) {
    case FR_DISK_ERR:
        return "the image cannot be read or written there";
    case FR_NO_FILE:
        return "no such file";
    case FR_NO_PATH:
        return "no such folder";
    case FR_INVALID_NAME:
        return "a name the volume cannot hold";
    case FR_DENIED:
        return "denied (the volume is full, or a folder has that name)";
    case FR_EXIST:
        return "a file of that name is in the way";
    case FR_NO_FILESYSTEM:
        return "no FAT or exFAT volume there";
    default:
        return "FAT library result " + std::to_string(result);
    }
}

// A GPT card carries a protective MBR: one entry of type 0xEE over the disk.
bool card_has_gpt() {
    // Reads sector 0 of the attached image, requires the 0x55 0xAA boot signature, then looks at
    // the type byte (offset 4) of each of the four 16-byte entries from offset 446; entry 3's type
    // is at 446 + 32 + 4 = 482.
    BYTE sector[512];
    if(disk_read(0, sector, 0, 1) != RES_OK || sector[510] != 0x55 || sector[511] != 0xAA) return false;
    for(int i = 0; i < 4; i++) {
        if(sector[446 + i * 16 + 4] == 0xEE) return true;
    }
    return false;
}

// "update/x.bin" becomes "1:/update/x.bin".
std::string ext_path(const std::string& path) {
    return std::string(kExtDrive) + "/" + path;
}

// Closes the file however the caller leaves.
struct OpenFile {
    // Only a result of FR_OK means the file is open, and only then does the destructor close it.
    FIL file{};
    FRESULT result;
    OpenFile(const std::string& path, BYTE mode) : result(f_open(&file, path.c_str(), mode)) {}
    ~OpenFile() {
        if(result == FR_OK) f_close(&file);
    }
    // A name the volume cannot hold counts as missing, so read and size give nothing for it rather
    // than throwing.
    bool absent() const { return result == FR_NO_FILE || result == FR_NO_PATH || result == FR_INVALID_NAME; }
};

} // namespace

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
    // Opened at its end, so tellg gives the size; an empty file gives an empty vector.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    // A folder can open as a stream on some systems, hence the separate check.
    if(size < 0 || std::filesystem::is_directory(path)) throw std::runtime_error("cannot read " + path.string());
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if(!in) throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    // Does not create missing folders; FolderVolume::write makes them first.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if(!out) throw std::runtime_error("cannot write " + path.string());
}

FolderVolume::FolderVolume(std::filesystem::path root) : root_(std::move(root)) {}

// The file a path names on the card's volume: the path ends at its first control character,
// and each name loses its trailing spaces and dots.
std::filesystem::path FolderVolume::host_path(const std::string& path) const {
    // Both slash kinds split names, and empty names are dropped. "fonts//a. /x\ny" traces to
    // root/fonts/a/x: "a. " loses the space and the dot, and the newline ends the path. "." and
    // ".." strip to nothing and so add no step.
    std::filesystem::path host = root_;
    std::string name;
    for(size_t at = 0;; at++) {
        const bool end = at == path.size() || static_cast<unsigned char>(path[at]) < ' ';
        if(end || path[at] == '/' || path[at] == '\\') {
            while(!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
            if(!name.empty()) host /= name;
            name.clear();
            if(end) return host;
        } else {
            name += path[at];
        }
    }
}

std::optional<std::vector<uint8_t>> FolderVolume::read(const std::string& path) {
    // Missing files and folders both give nothing; read_file can still throw on a file it cannot
    // read.
    if(!std::filesystem::is_regular_file(host_path(path))) return std::nullopt;
    return read_file(host_path(path));
}

std::optional<uint64_t> FolderVolume::size(const std::string& path) {
    if(!std::filesystem::is_regular_file(host_path(path))) return std::nullopt;
    return std::filesystem::file_size(host_path(path));
}

void FolderVolume::write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(host_path(path).parent_path());
    write_file(host_path(path), bytes);
}

CardVolume::CardVolume(const std::filesystem::path& image) {
    const std::string name = "the card image " + image.string();
    if(!std::filesystem::is_regular_file(image) || !fat_host::attach_file(image.string())) {
        throw std::runtime_error("cannot open " + name + " (it must be a writable file of whole 512-byte sectors)");
    }
    // Everything that could refuse the card is checked before anything is written.
    VolToPart[0] = {0, 1};
    // Logical drive 0 is partition 1 and drive 1 is partition 2 of the one attached image; this
    // must be set before any f_mount.
    VolToPart[1] = {0, 2};
    // Unmounts both drives and detaches the image before throwing, so a refused card leaves the
    // library free for the next CardVolume; it never returns.
    const auto refuse = [&](const std::string& reason) {
        f_mount(nullptr, kBackupDrive, 0);
        f_mount(nullptr, kExtDrive, 0);
        fat_host::detach();
        throw std::runtime_error(name + ": " + reason);
    };
    FATFS backup{};
    // Option 1 mounts at once, so a missing or broken volume is found here and not at the first
    // file access.
    if(const FRESULT result = f_mount(&backup, kBackupDrive, 1); result != FR_OK) {
        if(result == FR_NO_FILESYSTEM && card_has_gpt()) {
            refuse("the card has a GPT partition table; the device needs the MBR layout (partition 1 the "
                   "backup volume, partition 2 /ext)");
        }
        refuse("partition 1 (the backup volume): " + fat_error(result) +
               "; the device mounts /ext only behind a valid backup volume");
    }
    // Data clusters (the first two FAT entries hold none) times sectors per cluster times 512
    // bytes: 65538 entries of 8-sector clusters give 65536 * 4096 bytes, or 256 MiB, within the
    // limit.
    const uint64_t backup_bytes = static_cast<uint64_t>(backup.n_fatent - 2) * backup.csize * 512;
    if(backup_bytes > kBackupMaxBytes) {
        refuse("partition 1 (the backup volume) holds " + std::to_string(backup_bytes >> 20) +
               " MiB, more than the device accepts (513 MiB less a byte), so it would not mount /ext");
    }
    // The backup FATFS is local, so it is unmounted before the constructor returns.
    f_mount(nullptr, kBackupDrive, 0);
    if(const FRESULT result = f_mount(&ext_, kExtDrive, 1); result != FR_OK) {
        refuse("partition 2 (/ext): " + fat_error(result));
    }
}

void make_card_image(const std::filesystem::path& image, uint64_t bytes) {
    // Whole sectors only; 64 MiB gives 131072 sectors, at most kBackupSectors, and is refused.
    const uint64_t sectors = bytes / 512;
    if(sectors <= kBackupSectors || !fat_host::create_image(image.string(), sectors * 512) ||
       !fat_host::attach_file(image.string())) {
        throw std::runtime_error("cannot make the card image " + image.string());
    }
    VolToPart[0] = {0, 1};
    VolToPart[1] = {0, 2};
    // Sizes in sectors: partition 1 gets the fixed backup size and partition 2 the rest.
    const LBA_t sizes[4] = {kBackupSectors, static_cast<LBA_t>(sectors - kBackupSectors), 0, 0};
    // One work area of eight largest sectors serves the partitioning and both formats.
    std::vector<BYTE> work(FF_MAX_SS * 8);
    MKFS_PARM exfat = {FM_EXFAT, 0, 0, 0, 0};
    const bool ok = f_fdisk(0, sizes, work.data()) == FR_OK &&
                    f_mkfs(kBackupDrive, &exfat, work.data(), static_cast<UINT>(work.size())) == FR_OK &&
                    f_mkfs(kExtDrive, &exfat, work.data(), static_cast<UINT>(work.size())) == FR_OK;
    // Detached whether or not a step failed; the && chain stops at the first failure.
    fat_host::detach();
    if(!ok) throw std::runtime_error("cannot lay the card out on " + image.string());
}

CardVolume::~CardVolume() {
    f_mount(nullptr, kExtDrive, 0);
    fat_host::detach();
}

// The buffer takes the size the open file reports; an open that failed for a reason other than
// absence, or a short read, throws with that result.
std::optional<std::vector<uint8_t>> CardVolume::read(const std::string& path) {
    OpenFile open(ext_path(path), FA_READ);
    if(open.absent()) return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<size_t>(f_size(&open.file)));
    UINT count = 0;
    FRESULT result = open.result;
    if(result == FR_OK) result = f_read(&open.file, bytes.data(), static_cast<UINT>(bytes.size()), &count);
    if(result != FR_OK || count != bytes.size()) {
        throw std::runtime_error("cannot read /ext/" + path + " on the card: " + fat_error(result));
    }
    return bytes;
}

std::optional<uint64_t> CardVolume::size(const std::string& path) {
    OpenFile open(ext_path(path), FA_READ);
    if(open.absent()) return std::nullopt;
    if(open.result != FR_OK)
        throw std::runtime_error("cannot open /ext/" + path + " on the card: " + fat_error(open.result));
    return f_size(&open.file);
}

void CardVolume::write(const std::string& path, const std::vector<uint8_t>& bytes) {
    const auto fail = [&](FRESULT result) {
        throw std::runtime_error("cannot write /ext/" + path + " on the card: " + fat_error(result));
    };
    // Each prefix ending at a slash is made in order: "update/pkg/x.bin" makes "update", then
    // "update/pkg"; a folder that is already there gives FR_EXIST and is accepted.
    for(size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const FRESULT result = f_mkdir(ext_path(path.substr(0, slash)).c_str());
        if(result != FR_OK && result != FR_EXIST) fail(result);
    }
    OpenFile open(ext_path(path), FA_WRITE | FA_CREATE_ALWAYS);
    if(open.result != FR_OK) fail(open.result);
    UINT count = 0;
    if(const FRESULT result = f_write(&open.file, bytes.data(), static_cast<UINT>(bytes.size()), &count);
       result != FR_OK) {
        fail(result);
    }
    // A short write means the volume ran out of room, reported with FR_DENIED's wording.
    if(count != bytes.size()) fail(FR_DENIED);
    // Keeps the destructor from closing the file a second time.
    open.result = FR_INVALID_OBJECT; // closed here, where a failure can still be reported
    if(const FRESULT result = f_close(&open.file); result != FR_OK) fail(result);
}

void make_card_with_folder(const std::filesystem::path& image, const std::filesystem::path& folder) {
    if(!std::filesystem::is_directory(folder)) throw std::runtime_error("no package folder " + folder.string());
    uint64_t bytes = 0;
    for(const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if(entry.is_regular_file()) bytes += entry.file_size();
    }
    // The backup partition, then room for the files twice over (the resources unpack), in
    // whole MiB: a card's size register counts in units of 512 KiB.
    make_card_image(image, (256ull << 20) + (64ull << 20) + ((2 * bytes + (1 << 20) - 1) >> 20 << 20));
    CardVolume volume(image);
    for(const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if(!entry.is_regular_file()) continue;
        // generic_string gives the "/" separators the volume's paths use.
        volume.write(std::filesystem::relative(entry.path(), folder).generic_string(), read_file(entry.path()));
    }
}

} // namespace package_builder
