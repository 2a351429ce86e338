// Partitioning a card through the storage command, checked with the host's own tools.

#include <sstream>
#include <string>

#include "storage_world.hpp"

using namespace storage_test;

namespace {

// Start and size as sfdisk -d reports them, both in 512-byte sectors.
struct PartitionEntry {
    uint64_t start = 0;
    uint64_t size = 0;
};

// Start and size of each partition, as sfdisk reads the table.
std::vector<PartitionEntry> read_partitions(const std::string& image) {
    const CommandResult dump = run_command("sfdisk -d " + image);
    std::vector<PartitionEntry> entries;
    std::istringstream lines(dump.output);
    std::string line;
    while(std::getline(lines, line)) {
        const size_t start = line.find("start=");
        const size_t size = line.find("size=");
        // Header lines such as "label:" or "sector-size:" lack both keys and are skipped.
        if(start == std::string::npos || size == std::string::npos) continue;
        // The offsets 6 and 5 step past each key; stoull skips the space after "=" and stops at
        // the following comma.
        entries.push_back({std::stoull(line.substr(start + 6)), std::stoull(line.substr(size + 5))});
    }
    return entries;
}

} // namespace

TEST_F(StorageWorld, FreshCardIsPartitionedForBothVolumes) {
    // One MiB is 2048 sectors of 512 bytes, so the shift by 11 converts it; for example, 64 MiB
    // gives 131072 sectors.
    const uint64_t sectors = static_cast<uint64_t>(kCardMiB) << 11;
    make_blank_card(sectors * 512);
    boot();
    in_app([](Storage* storage) {
        // Only the root path may be partitioned; "/ext" is refused before anything is written.
        EXPECT_EQ(storage_sd_make_partitions(storage, "/ext"), FSE_INVALID_NAME);
        EXPECT_EQ(storage_sd_make_partitions(storage, "/"), FSE_OK);
    });

    const auto partitions = read_partitions(card_);
    ASSERT_EQ(partitions.size(), 2u) << run_command("sfdisk -d " + card_).output;
    EXPECT_EQ(partitions[0].size, kBackupSectors);
    // A gap between the volumes is allowed, but no overlap.
    EXPECT_GE(partitions[1].start, partitions[0].start + partitions[0].size);
    EXPECT_EQ(partitions[1].start + partitions[1].size, sectors) << "partition 2 ends at the last sector";

    for(size_t i = 0; i < partitions.size(); i++) {
        const std::string part = path("part" + std::to_string(i) + ".img");
        // Each volume is copied into its own image so that blkid and fsck see a bare filesystem.
        // conv=sparse leaves zero blocks as holes.
        const CommandResult cut =
            run_command("dd if=" + card_ + " of=" + part + " bs=512 skip=" + std::to_string(partitions[i].start) +
                        " count=" + std::to_string(partitions[i].size) + " conv=sparse status=none");
        ASSERT_EQ(cut.status, 0) << cut.output;
        const CommandResult type = run_command("blkid -p -o value -s TYPE " + part);
        EXPECT_EQ(type.output, "exfat\n") << "partition " << i + 1;
        // The -n option checks the filesystem without repairing it, so the exit status alone
        // reports its state.
        const CommandResult check = run_command("fsck.exfat -n " + part);
        EXPECT_EQ(check.status, 0) << "partition " << i + 1 << ": " << check.output;
    }
}

TEST_F(StorageWorld, CardTooSmallForBothVolumesIsLeftAlone) {
    // The card holds the backup volume plus one MiB, which is too little for a second volume.
    make_blank_card((static_cast<uint64_t>(kBackupSectors) + 2048) * 512);
    boot();
    in_app([](Storage* storage) { EXPECT_NE(storage_sd_make_partitions(storage, "/"), FSE_OK); });
    // Partitioning starts with the partition table and the first volume's boot sector.
    const std::string bytes = read_host_file(card_, 4u << 20);
    EXPECT_EQ(bytes.find_first_not_of('\0'), std::string::npos) << "the card was written";
    EXPECT_NE(world.log().find("[StorageExt]"), std::string::npos) << world.log();
}
