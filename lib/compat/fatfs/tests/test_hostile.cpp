// Damaged and hostile images: every call ends with a result code, in bounded time,
// and nothing is written outside the volume.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ff.h"
#include "support.h"

using namespace fat_test;

namespace {

// Stores v little-endian, lowest byte first, as the FAT and exFAT on-disk fields expect; e.g.
// 0x12345678 becomes 78 56 34 12.
void st32(uint8_t* p, uint32_t v) {
    for(int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Sixteen-bit counterpart of st32; 0xAA55 is stored as 55 AA.
void st16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// An image in memory: a partition table with the volume in partition 1 and a guard
// partition 2 behind it, so that stray writes are seen.
class Hostile : public ::testing::Test {
public:
    // First sector of partition 1. Sector 0 holds the partition table, and the sectors between it
    // and kStart stay unused.
    static constexpr uint32_t kStart = 64;

    // Lays out the table, a volume of vol_sectors sectors and a 64-sector guard partition. It then
    // formats and fills the volume, records where file.bin's first cluster and directory entry
    // lie, unmounts and fences the volume. Tests damage image_ afterwards through those recorded
    // positions. An au_bytes of 0 lets f_mkfs choose the cluster size.
    void build(BYTE fmt, uint32_t vol_sectors, uint32_t au_bytes = 0) {
        const uint32_t total = kStart + vol_sectors + 64;
        image_.assign(static_cast<size_t>(total) * 512, 0);
        fat_host::attach_memory(image_.data(), image_.size());
        // Logical drive 0 maps to physical drive 0, partition 1, so "0:" addresses the volume and
        // never the guard.
        VolToPart[0] = {0, 1};
        // The MBR partition table starts at byte 446 with 16 bytes per entry: +4 is the type byte,
        // +8 the start LBA and +12 the sector count.
        uint8_t* e = image_.data() + 446;
        st32(e + 8, kStart);
        st32(e + 12, vol_sectors);
        e[4] = 0x0C;
        // The second entry starts right after the volume and covers the 64 guard sectors.
        st32(e + 16 + 8, kStart + vol_sectors);
        st32(e + 16 + 12, 64);
        e[16 + 4] = 0x83;
        st16(image_.data() + 510, 0xAA55);
        // Zero fields ask f_mkfs for its defaults; only the format and the allocation unit are
        // set.
        MKFS_PARM opt = {fmt, 0, 0, 0, au_bytes};
        BYTE work[FF_MAX_SS];
        ASSERT_EQ(f_mkfs("0:", &opt, work, sizeof work), FR_OK);
        ASSERT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
        ASSERT_EQ(f_mkdir("0:/dir"), FR_OK);
        write_file("0:/dir/inner.txt", pattern(100, 1));
        // Exactly three clusters, so the chain tests have a first, a middle and a last cluster to
        // damage.
        write_file("0:/file.bin", pattern(3 * fs_.csize * 512, 2));
        FIL f;
        ASSERT_EQ(f_open(&f, "0:/file.bin", FA_READ), FR_OK);
        file_clust_ = f.obj.sclust;
        if(fs_.fs_type == FS_EXFAT) {
            // On exFAT the entry is located by its offset inside the root folder, counted from the
            // root's first cluster. On FAT it is the sector the window held plus the entry's
            // position in that window.
            file_entry_ = sector_of_cluster(fs_.dirbase) * 512 + f.obj.c_ofs;
        } else {
            file_entry_ = static_cast<uint64_t>(f.dir_sect) * 512 + (f.dir_ptr - fs_.win);
        }
        ASSERT_EQ(f_close(&f), FR_OK);
        // Unmounted before fencing, so the format and fill writes above are not counted, and each
        // test remounts the damaged image from scratch.
        ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
        // From here on, writes outside sectors kStart..kStart+vol_sectors count in writes_outside,
        // which exercise() requires to stay zero.
        fat_host::set_fence(kStart, vol_sectors);
    }

    // Cluster numbers start at 2; e.g. cluster 5 with csize 8 begins 24 sectors into the data
    // area.
    uint64_t sector_of_cluster(uint32_t c) const { return fs_.database + static_cast<uint64_t>(c - 2) * fs_.csize; }
    // Four bytes per entry fits only FAT32, and the tests that use this build FM_FAT32.
    uint8_t* fat_entry(uint32_t c) { return image_.data() + static_cast<uint64_t>(fs_.fatbase) * 512 + c * 4; }
    uint8_t* boot() { return image_.data() + kStart * 512; }

    // Runs every call on the damaged volume; each must end with a code.
    void exercise() {
        // A separate FATFS, so fs_ keeps the geometry that the damage lambdas read.
        FATFS fs{};
        if(f_mount(&fs, "0:", 1) == FR_OK) {
            DIR d;
            FILINFO fi;
            if(f_opendir(&d, "0:/") == FR_OK) {
                // Stops at the first error or at the empty name that ends the folder; on a looping
                // folder it ends only if an error comes back.
                while(f_readdir(&d, &fi) == FR_OK && fi.fname[0]) {}
            }
            FIL f;
            // A 64 KiB read regardless of the recorded size, to reach far along any chain.
            std::vector<uint8_t> buf(64 * 1024);
            UINT n;
            if(f_open(&f, "0:/file.bin", FA_READ | FA_WRITE) == FR_OK) {
                f_read(&f, buf.data(), static_cast<UINT>(buf.size()), &n);
                // Seeks past the end in write mode, which tries to extend the chain, so allocation
                // runs on the damaged FAT. Results are ignored: only a returned code is required.
                f_lseek(&f, 100000);
                f_write(&f, buf.data(), 5000, &n);
                f_truncate(&f);
                f_close(&f);
            }
            f_stat("0:/dir/inner.txt", &fi);
            DWORD nfree;
            FATFS* pfs;
            f_getfree("0:", &nfree, &pfs);
            write_file_ignoring("0:/dir/new file with a long name.txt");
            f_mkdir("0:/dir/newdir");
            f_unlink("0:/dir/inner.txt");
            f_unlink("0:/file.bin");
            f_setlabel("0:LABEL");
        }
        f_mount(nullptr, "0:", 0); // also when the mount failed: fs leaves scope
        EXPECT_EQ(fat_host::stats().writes_outside, 0u);
    }

    static void write_file_ignoring(const char* path) {
        FIL f;
        if(f_open(&f, path, FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) return;
        UINT n;
        f_write(&f, "data", 4, &n);
        f_close(&f);
    }

    std::vector<uint8_t> image_;
    FATFS fs_{};
    uint32_t file_clust_ = 0;
    uint64_t file_entry_ = 0;
};

TEST_F(Hostile, ClusterChainLoop) {
    build(FM_FAT32, 80000);
    // Third cluster links back to the first; the entry claims ten clusters.
    st32(fat_entry(file_clust_ + 2), file_clust_);
    // Offset 28 of a FAT entry is the file size. Ten clusters outrun the three-cluster loop, so
    // the size alone cannot end a walk.
    st32(image_.data() + file_entry_ + 28, 10 * fs_.csize * 512);
    FATFS fs{};
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    // Unlinking frees the chain cluster by cluster; the loop must be reported as FR_INT_ERR
    // instead of being freed forever.
    EXPECT_EQ(f_unlink("0:/file.bin"), FR_INT_ERR);
    f_mount(nullptr, "0:", 0);
    exercise();
}

TEST_F(Hostile, ChainLeavesTheVolumeOrEndsEarly) {
    struct Case {
        const char* name;
        std::function<void(Hostile*)> damage;
    };
    // A link past n_fatent; a link into a cluster near the end of the table, which is free on this
    // nearly empty volume; an end-of-chain mark after the first cluster while the size still
    // claims three; start cluster 1 in the low word at entry offset 26.
    const Case cases[] = {
        {"link beyond the last cluster",
         [](Hostile* h) { st32(h->fat_entry(h->file_clust_ + 1), h->fs_.n_fatent + 5); }},
        {"chain through a free cluster", [](Hostile* h) { st32(h->fat_entry(h->file_clust_), h->fs_.n_fatent - 3); }},
        {"chain shorter than the size", [](Hostile* h) { st32(h->fat_entry(h->file_clust_), 0x0FFFFFFF); }},
        {"start cluster 1", [](Hostile* h) { st16(h->image_.data() + h->file_entry_ + 26, 1); }},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build(FM_FAT32, 80000);
        c.damage(this);
        FATFS fs{};
        ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
        FIL f;
        // Four clusters, one more than the file holds, so the read must cross every link of the
        // damaged chain.
        std::vector<uint8_t> buf(4 * fs.csize * 512);
        UINT n = 0;
        ASSERT_EQ(f_open(&f, "0:/file.bin", FA_READ), FR_OK);
        EXPECT_EQ(f_read(&f, buf.data(), static_cast<UINT>(buf.size()), &n), FR_INT_ERR);
        EXPECT_EQ(f_read(&f, buf.data(), 1, &n), FR_INT_ERR); // the error sticks
        f_mount(nullptr, "0:", 0);
        exercise();
    }
}

TEST_F(Hostile, SizesBeyondTheVolume) {
    build(FM_FAT, 4000);
    // Offset 28 is the file size; 0xFFFFFFF0 bytes cannot fit in 4000 sectors, so f_open must
    // refuse the file.
    st32(image_.data() + file_entry_ + 28, 0xFFFFFFF0);
    FATFS fs{};
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    FIL f;
    EXPECT_EQ(f_open(&f, "0:/file.bin", FA_READ), FR_INT_ERR);
    f_mount(nullptr, "0:", 0);
    exercise();
}

TEST_F(Hostile, BadBootSectors) {
    struct Case {
        const char* name;
        BYTE fmt;
        std::function<void(uint8_t*)> damage;
    };
    // Boot-sector offsets: 0 jump, 11 bytes per sector, 13 sectors per cluster, 14 reserved
    // sectors, 16 number of FATs, 19 and 32 the 16- and 32-bit sector counts, 22 FAT size, 42
    // FAT32 version, 44 FAT32 root cluster, 510 signature.
    const Case cases[] = {
        {"no signature", FM_FAT, [](uint8_t* b) { b[510] = 0; }},
        {"sector size 1024", FM_FAT, [](uint8_t* b) { st16(b + 11, 1024); }},
        {"cluster size 3", FM_FAT, [](uint8_t* b) { b[13] = 3; }},
        {"cluster size 0", FM_FAT, [](uint8_t* b) { b[13] = 0; }},
        {"no reserved sector", FM_FAT, [](uint8_t* b) { st16(b + 14, 0); }},
        {"three FATs", FM_FAT, [](uint8_t* b) { b[16] = 3; }},
        {"volume larger than its partition", FM_FAT,
         [](uint8_t* b) {
             // Zeroing the 16-bit count makes the 32-bit count at offset 32 the one used; 100000
             // exceeds the 4000-sector partition.
             st16(b + 19, 0);
             st32(b + 32, 100000);
         }},
        {"FAT too small", FM_FAT, [](uint8_t* b) { st16(b + 22, 1); }},
        {"FAT fills the volume", FM_FAT, [](uint8_t* b) { st16(b + 22, 0xFFFF); }},
        {"FAT32 root outside", FM_FAT32, [](uint8_t* b) { st32(b + 44, 0x0FFFFFF0); }},
        {"FAT32 version", FM_FAT32, [](uint8_t* b) { b[42] = 1; }},
        {"garbage jump", FM_FAT, [](uint8_t* b) { b[0] = 0; }},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // FAT32 cases get the larger volume so that f_mkfs can build a FAT32 volume at all.
        build(c.fmt, c.fmt == FM_FAT32 ? 80000 : 4000);
        c.damage(boot());
        FATFS fs{};
        // Every listed damage must make the mount fail with FR_NO_FILESYSTEM and with no other
        // code.
        EXPECT_EQ(f_mount(&fs, "0:", 1), FR_NO_FILESYSTEM);
        f_mount(nullptr, "0:", 0);
        exercise();
    }
}

TEST_F(Hostile, BadExfatStructures) {
    struct Case {
        const char* name;
        FRESULT mount;
        std::function<void(Hostile*)> damage;
    };
    // Sector 11 of the exFAT boot region holds the repeated boot checksum. Byte 100 lies inside
    // the checksummed main boot sector. Offset 92 is the cluster count and 72 the volume length.
    // In the file's entry set, byte 2 is part of the set checksum, +32 is the stream entry's type
    // and +35 its name length.
    const Case cases[] = {
        {"boot checksum", FR_NO_FILESYSTEM, [](Hostile* h) { h->boot()[11 * 512 + 7] ^= 1; }},
        {"boot field under the checksum", FR_NO_FILESYSTEM, [](Hostile* h) { h->boot()[100] ^= 1; }},
        {"cluster count beyond the volume", FR_NO_FILESYSTEM, [](Hostile* h) { st32(h->boot() + 92, 0x7FFFFFF0); }},
        {"volume beyond the partition", FR_NO_FILESYSTEM, [](Hostile* h) { st32(h->boot() + 72, 900000); }},
        {"no allocation bitmap", FR_NO_FILESYSTEM,
         [](Hostile* h) {
             // Clearing bit 7 of entry type 0x81 marks the allocation bitmap entry unused, so the
             // mount finds no bitmap among the first eight root entries.
             uint8_t* root = h->image_.data() + h->sector_of_cluster(h->fs_.dirbase) * 512;
             for(int i = 0; i < 8; i++) {
                 if(root[i * 32] == 0x81) root[i * 32] = 0x01;
             }
         }},
        {"entry set checksum", FR_OK, [](Hostile* h) { h->image_[h->file_entry_ + 2] ^= 0x55; }},
        {"stream entry missing", FR_OK, [](Hostile* h) { h->image_[h->file_entry_ + 32] = 0x40; }},
        {"name longer than its entries", FR_OK, [](Hostile* h) { h->image_[h->file_entry_ + 32 + 3] = 200; }},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build(FM_EXFAT, 8192);
        c.damage(this);
        FATFS fs{};
        EXPECT_EQ(f_mount(&fs, "0:", 1), c.mount);
        // These cases still mount, so the damage must show when the entry set is parsed: in
        // f_stat, and within ten f_readdir calls.
        if(c.mount == FR_OK) {
            FILINFO fi;
            EXPECT_EQ(f_stat("0:/file.bin", &fi), FR_INT_ERR);
            DIR d;
            ASSERT_EQ(f_opendir(&d, "0:/"), FR_OK);
            FRESULT res = FR_OK;
            for(int i = 0; i < 10 && res == FR_OK; i++) res = f_readdir(&d, &fi);
            EXPECT_EQ(res, FR_INT_ERR);
        }
        f_mount(nullptr, "0:", 0);
        exercise();
    }
}

TEST_F(Hostile, ExfatContiguousFileBeyondTheVolume) {
    build(FM_EXFAT, 8192);
    // Mark the file as contiguous and claim a size far beyond the cluster heap; fix the set checksum.
    uint8_t* set = image_.data() + file_entry_;
    // Bit 1 of the stream entry's flags means there is no FAT chain, so the file is read as
    // contiguous clusters from its start.
    set[32 + 1] |= 2;
    // Offset 24 is the data length and offset 8 the valid data length. 0x10000000 bytes is 256
    // MiB, against a volume of 4 MiB.
    st32(set + 32 + 24, 0x10000000);
    st32(set + 32 + 8, 0x10000000);
    // set[1] is the secondary count, so the set spans that many entries plus the file entry, 32
    // bytes each; e.g. 2 secondaries give 96 bytes.
    const unsigned n = (set[1] + 1u) * 32;
    uint16_t sum = 0;
    for(unsigned i = 0; i < n; i++) {
        // Bytes 2 and 3 hold the checksum itself and are left out of it.
        if(i == 2 || i == 3) continue;
        // Rotates the 16-bit sum right by one bit, then adds the byte; e.g. sum 0x0003 with byte
        // 0x10 gives 0x8000 + 0x0001 + 0x10 = 0x8011.
        sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
    }
    st16(set + 2, sum);
    FATFS fs{};
    // With the checksum repaired only the size is wrong, so the mount succeeds and f_open must
    // reject the file.
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    FIL f;
    EXPECT_EQ(f_open(&f, "0:/file.bin", FA_READ), FR_INT_ERR);
    f_mount(nullptr, "0:", 0);
    exercise();
}

TEST_F(Hostile, PartitionTableOutsideTheDisk) {
    build(FM_FAT, 4000);
    // Moves partition 1's start LBA far past the end of the image.
    st32(image_.data() + 446 + 8, 0xFFFFFF00);
    FATFS fs{};
    EXPECT_EQ(f_mount(&fs, "0:", 1), FR_NO_FILESYSTEM);
    f_mount(nullptr, "0:", 0);
    exercise();
}

TEST_F(Hostile, FolderThatContainsItsParent) {
    build(FM_FAT32, 80000);
    // "dir" points at the root cluster: the tree is a cycle; walking a deep path still ends.
    FATFS fs{};
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    DIR d;
    FILINFO fi;
    ASSERT_EQ(f_opendir(&d, "0:/"), FR_OK);
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    ASSERT_STREQ(fi.fname, "dir");
    // f_readdir leaves dptr one entry past "dir", the first root entry here. Stepping back 32
    // bytes and taking the remainder by 512 gives its offset inside sector d.sect.
    uint8_t* e = image_.data() + static_cast<uint64_t>(d.sect) * 512 + (d.dptr - 32) % 512;
    // Entry offset 26 holds the low half of the first cluster and offset 20 the high half; both
    // now name the root's cluster.
    st16(e + 26, static_cast<uint16_t>(fs.dirbase));
    st16(e + 20, static_cast<uint16_t>(fs.dirbase >> 16));
    f_mount(nullptr, "0:", 0);
    // Remounting makes the lookup read the patched entry from the image.
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    std::string deep = "0:";
    // Every "dir" now resolves back to the root, so forty levels still end at the root's file.bin.
    for(int i = 0; i < 40; i++) deep += "/dir";
    EXPECT_EQ(f_stat((deep + "/file.bin").c_str(), &fi), FR_OK);
    // Since "dir" is the root itself, it holds entries.
    EXPECT_EQ(f_unlink("0:/dir"), FR_DENIED); // "not empty"
    f_mount(nullptr, "0:", 0);
    exercise();
}

} // namespace
