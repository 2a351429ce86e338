// The card's main volume "/ext" as the package builder sees it: either a host folder that
// stands for it, or the volume itself inside a card image, reached through the device's own
// FAT library. Paths are relative to the volume's root and use "/" ("update/pkg/x.bin").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ff.h"

namespace package_builder {

// Host files; both throw std::runtime_error naming the file.
std::vector<uint8_t> read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

class Volume {
public:
    virtual ~Volume() = default;

    // The file's bytes, or nothing when there is no file of that name.
    virtual std::optional<std::vector<uint8_t>> read(const std::string& path) = 0;
    // The file's size, or nothing when there is no file of that name.
    virtual std::optional<uint64_t> size(const std::string& path) = 0;
    // Creates or replaces the file, with the folders it needs. Throws std::runtime_error.
    virtual void write(const std::string& path, const std::vector<uint8_t>& bytes) = 0;
};

// A host folder standing for "/ext". Paths follow the card's name rules (the FAT library's),
// so that a pointer file the device reads works here too; letter case still counts.
class FolderVolume : public Volume {
public:
    explicit FolderVolume(std::filesystem::path root);
    std::optional<std::vector<uint8_t>> read(const std::string& path) override;
    std::optional<uint64_t> size(const std::string& path) override;
    void write(const std::string& path, const std::vector<uint8_t>& bytes) override;

private:
    std::filesystem::path host_path(const std::string& path) const;

    std::filesystem::path root_;
};

// The card as the device lays it out: partition 1 the backup volume, partition 2 "/ext".
// Opening refuses, before anything is written, a card on which the device would not mount
// "/ext": no partition table, a partition without a FAT volume, or a backup volume larger than
// the device accepts. The FAT library serves one card at a time: one CardVolume at a time.
class CardVolume : public Volume {
public:
    explicit CardVolume(const std::filesystem::path& image); // throws std::runtime_error
    ~CardVolume() override;
    CardVolume(const CardVolume&) = delete;
    CardVolume& operator=(const CardVolume&) = delete;

    std::optional<std::vector<uint8_t>> read(const std::string& path) override;
    std::optional<uint64_t> size(const std::string& path) override;
    void write(const std::string& path, const std::vector<uint8_t>& bytes) override;

private:
    FATFS ext_{};
};

// Makes a card image of `bytes` laid out as the device partitions a card: partition 1 the
// backup volume (256 MiB), partition 2 "/ext" with the rest, both exFAT. Throws
// std::runtime_error.
void make_card_image(const std::filesystem::path& image, uint64_t bytes);

// Makes a card image of the device's layout with room for the folder's files twice over (a
// resources unpack) and copies every file of the folder (standing for "/ext") onto "/ext".
// Throws std::runtime_error.
void make_card_with_folder(const std::filesystem::path& image, const std::filesystem::path& folder);

} // namespace package_builder
