// The SD card as the FAT library's disk, on the simulated CPU; the resulting card image is
// read back with mtools.

#include <gtest/gtest.h>

#include <string>

#include "diskio.h"
#include "fatfs.h"
#include "ff.h"
#include "host_run.hpp"
#include "sdmmc_world.hpp"

namespace {

using namespace sdmmc_test;
using vesk::sim::CardKind;
namespace model = vesk::sim::sdmmc;

// The disk follows the card: not ready before identification and after a failed transfer,
// and then without a single command on the bus.
TEST(FatfsDisk, StatusFollowsTheCard) {
    CardImage image(32u << 20);
    ASSERT_TRUE(model::insert_card(CardKind::Sdhc, image.path()));
    char path[4] = {};
    // The starting values are the opposites of the expected results, so a call that never ran
    // makes the checks fail.
    DSTATUS before = 0, ready = 1, after = 0;
    DRESULT read_before = RES_OK, failed = RES_OK, read_after = RES_OK, unknown = RES_OK, ioctl_after = RES_OK;
    LBA_t sectors = 0;
    WORD sector_size = 0;
    DWORD block_size = 0;
    size_t commands_before = 0, commands_after = 0;
    BYTE buffer[512];
    SdmmcWorld world([&] {
        // The disk is registered before the card is identified, which is why it first reports
        // STA_NOINIT and reads return RES_NOTRDY.
        fatfs_init(path, 0);
        before = disk_initialize(0);
        read_before = disk_read(0, buffer, 0, 1);
        // Once the card is identified, disk_initialize returns 0.
        ASSERT_TRUE(vesk_hal_sdmmc_init_card());
        ready = disk_initialize(0);
        disk_ioctl(0, GET_SECTOR_COUNT, &sectors);
        disk_ioctl(0, GET_SECTOR_SIZE, &sector_size);
        disk_ioctl(0, GET_BLOCK_SIZE, &block_size);
        // An ioctl the disk does not handle returns RES_PARERR.
        unknown = disk_ioctl(0, CTRL_TRIM, nullptr);
        // A single injected data CRC error makes the read fail with RES_ERROR. After that, the
        // disk falls back to not ready.
        model::faults().data_crc_errors = 1;
        failed = disk_read(0, buffer, 0, 1);
        // The command log is counted before and after the status, write and ioctl calls. An equal
        // count shows that those calls fail without sending any command to the card.
        commands_before = model::command_log().size();
        after = disk_status(0);
        read_after = disk_write(0, buffer, 0, 1);
        ioctl_after = disk_ioctl(0, GET_SECTOR_COUNT, &sectors);
        commands_after = model::command_log().size();
    });
    ASSERT_TRUE(world.run());
    EXPECT_STREQ(path, "0:/");
    EXPECT_EQ(before, STA_NOINIT);
    EXPECT_EQ(read_before, RES_NOTRDY);
    EXPECT_EQ(ready, 0);
    EXPECT_EQ(sectors, (32u << 20) / 512);
    EXPECT_EQ(sector_size, 512);
    EXPECT_EQ(block_size, 512u);
    EXPECT_EQ(unknown, RES_PARERR);
    EXPECT_EQ(failed, RES_ERROR);
    EXPECT_EQ(after, STA_NOINIT);
    EXPECT_EQ(read_after, RES_NOTRDY);
    EXPECT_EQ(ioctl_after, RES_NOTRDY);
    EXPECT_EQ(commands_before, commands_after);
}

// Two volumes on one card, partitioned, formatted and written through the driver; mtools
// then finds the file in the second partition of the image.
TEST(FatfsDisk, PartitionFormatAndWriteReadableByMtools) {
    CardImage image(64u << 20);
    ASSERT_TRUE(model::insert_card(CardKind::Sdhc, image.path()));
    char first[4] = {}, second[4] = {};
    FRESULT fdisk = FR_INT_ERR, mkfs0 = FR_INT_ERR, mkfs1 = FR_INT_ERR, mount = FR_INT_ERR, open = FR_INT_ERR,
            write = FR_INT_ERR, close = FR_INT_ERR;
    const std::string text = "written over SDMMC1\n";
    SdmmcWorld world([&] {
        ASSERT_TRUE(vesk_hal_sdmmc_init_card());
        fatfs_init(first, 0);
        fatfs_init(second, 1);
        static BYTE work[FF_MAX_SS];
        // Each nonzero size is over 100, so f_fdisk treats it as a sector count rather than a
        // percentage: two partitions of 65536 sectors each fill the 64 MiB card exactly.
        const LBA_t sizes[4] = {(32u << 20) / 512, (64u << 20) / 512 - (32u << 20) / 512, 0, 0};
        fdisk = f_fdisk(0, sizes, work);
        // FM_FAT with every other field 0 leaves the remaining format parameters at their
        // defaults.
        const MKFS_PARM fat = {FM_FAT, 0, 0, 0, 0};
        mkfs0 = f_mkfs("0:/", &fat, work, sizeof(work));
        mkfs1 = f_mkfs("1:/", &fat, work, sizeof(work));
        // Static storage keeps the file system and file objects off the 8192-byte stack of the
        // thread running this body.
        static FATFS fs;
        static FIL file;
        mount = f_mount(&fs, "1:/", 1);
        open = f_open(&file, "1:/hello.txt", FA_WRITE | FA_CREATE_ALWAYS);
        UINT written = 0;
        write = f_write(&file, text.data(), static_cast<UINT>(text.size()), &written);
        close = f_close(&file);
        // Unregisters the volume after the file has been closed.
        f_mount(nullptr, "1:/", 0);
    });
    // 120 s of virtual time, twice the default, to cover partitioning and formatting both volumes.
    ASSERT_TRUE(world.run(120000));
    EXPECT_STREQ(first, "0:/");
    EXPECT_STREQ(second, "1:/");
    EXPECT_EQ(fdisk, FR_OK);
    EXPECT_EQ(mkfs0, FR_OK);
    EXPECT_EQ(mkfs1, FR_OK);
    EXPECT_EQ(mount, FR_OK);
    EXPECT_EQ(open, FR_OK);
    EXPECT_EQ(write, FR_OK);
    EXPECT_EQ(close, FR_OK);
    // A clock violation count of 0 means the bus clock never went beyond what the card allowed.
    EXPECT_EQ(model::clock_violations(), 0u);

    // The second partition's start from the card's partition table.
    const std::vector<uint8_t> mbr = image.read(0, 1);
    // A partition table is valid only with 0x55, 0xAA in its last two bytes.
    ASSERT_EQ(mbr[510], 0x55);
    ASSERT_EQ(mbr[511], 0xAA);
    // The second partition entry starts at byte 446 + 16. Its first sector is the little-endian
    // word at offset 8 within that entry.
    const uint32_t start = mbr[446 + 16 + 8] | mbr[446 + 16 + 9] << 8 | mbr[446 + 16 + 10] << 16 |
                           static_cast<uint32_t>(mbr[446 + 16 + 11]) << 24;
    ASSERT_NE(start, 0u);
    // In mtools, "image@@offset" opens the image at a byte offset, here the second partition's
    // first sector times 512.
    const std::string target = image.path() + "@@" + std::to_string(uint64_t{start} * 512);
    // MTOOLS_SKIP_CHECK=1 skips mtools' consistency checks on the file system. mtype prints the
    // file to standard output, and that output must equal the text written.
    const host_run::Result read_back = host_run::run_shell("MTOOLS_SKIP_CHECK=1 mtype -i " + target + " ::hello.txt");
    EXPECT_EQ(read_back.status, 0) << read_back.output;
    EXPECT_EQ(read_back.output, text);
}

} // namespace
