// The library's calls and observable rules, on volumes it formats itself.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "ff.h"
#include "support.h"

using namespace fat_test;

namespace {

// One test configuration: the format requested, the image size in bytes, and the fs_type that
// mounting must report.
struct Kind {
    const char* name;
    BYTE fmt;
    uint64_t bytes;
    BYTE expect_type;
};

const Kind kKinds[] = {
    {"fat12", FM_FAT, 1u << 20, FS_FAT12},
    {"fat16", FM_FAT, 16u << 20, FS_FAT16},
    {"fat32", FM_FAT32, 40u << 20, FS_FAT32},
    {"exfat", FM_EXFAT, 8u << 20, FS_EXFAT},
};

class Volume : public ::testing::TestWithParam<Kind> {
protected:
    // Order matters here. The image must be attached and the volume table set before format_whole,
    // and the mount with option 1 then makes fs_type readable right away.
    void SetUp() override {
        image_ = scratch_.path("card.img");
        ASSERT_TRUE(fat_host::create_image(image_, GetParam().bytes));
        ASSERT_TRUE(fat_host::attach_file(image_));
        use_unpartitioned();
        format_whole(GetParam().fmt);
        ASSERT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
        ASSERT_EQ(fs_.fs_type, GetParam().expect_type);
    }
    // The volume is unmounted here, before the ScratchDir member is destroyed, which detaches the
    // disk and deletes the image.
    void TearDown() override { f_mount(nullptr, "0:", 0); }

    DWORD free_clusters() {
        DWORD n = 0;
        FATFS* f = nullptr;
        EXPECT_EQ(f_getfree("0:", &n, &f), FR_OK);
        return n;
    }

    // f_readdir marks the end of the folder with an empty fname.
    std::set<std::string> list(const char* path) {
        std::set<std::string> names;
        DIR d;
        EXPECT_EQ(f_opendir(&d, path), FR_OK) << path;
        FILINFO fi;
        while(f_readdir(&d, &fi) == FR_OK && fi.fname[0]) names.insert(fi.fname);
        EXPECT_EQ(f_closedir(&d), FR_OK);
        return names;
    }

    ScratchDir scratch_;
    std::string image_;
    FATFS fs_{};
};

// bcs is the cluster size in bytes. The sizes straddle each sector and cluster edge, and 70000
// spans several clusters on every kind.
TEST_P(Volume, FilesOfEverySizeReadBackAndFreeTheirClusters) {
    const DWORD before = free_clusters();
    const DWORD bcs = fs_.csize * 512u;
    const size_t sizes[] = {0, 1, 511, 512, 513, bcs - 1, bcs, bcs + 1, 3 * bcs + 100, 70000};
    int i = 0;
    for(size_t size : sizes) {
        std::string name = "0:/f" + std::to_string(i) + ".bin";
        auto data = pattern(size, i++);
        write_file(name.c_str(), data);
        EXPECT_EQ(read_file(name.c_str()), data) << size;
        FILINFO fi;
        ASSERT_EQ(f_stat(name.c_str(), &fi), FR_OK);
        EXPECT_EQ(fi.fsize, size);
        // The FAT date packs years since 1980 from bit 9 up, the month in bits 5 to 8 and the day
        // in bits 0 to 4. The time is expected to be 0 as well.
        EXPECT_EQ(fi.fdate, (44 << 9) | (2 << 5) | 23); // 2024-02-23
        EXPECT_EQ(fi.ftime, 0);
    }
    EXPECT_LT(free_clusters(), before);
    for(int k = 0; k < i; k++) {
        std::string name = "0:/f" + std::to_string(k) + ".bin";
        ASSERT_EQ(f_unlink(name.c_str()), FR_OK);
    }
    EXPECT_EQ(free_clusters(), before);
    // The count survives a remount.
    ASSERT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
    // After remounting, the free count must be the same as before the files were written.
    EXPECT_EQ(free_clusters(), before);
}

TEST_P(Volume, ReadWriteSeekAppendAndTruncate) {
    auto data = pattern(5000, 7);
    write_file("0:/a.txt", data);
    FIL f;
    // Append places the position at the end.
    ASSERT_EQ(f_open(&f, "0:/a.txt", FA_WRITE | FA_OPEN_APPEND), FR_OK);
    // With FA_OPEN_APPEND, writes continue after the existing 5000 bytes.
    EXPECT_EQ(f_tell(&f), 5000u);
    auto more = pattern(3000, 8);
    UINT n;
    ASSERT_EQ(f_write(&f, more.data(), 3000, &n), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    data.insert(data.end(), more.begin(), more.end());
    EXPECT_EQ(read_file("0:/a.txt"), data);

    // Overwrite in the middle, read across sector and cluster edges.
    ASSERT_EQ(f_open(&f, "0:/a.txt", FA_READ | FA_WRITE), FR_OK);
    ASSERT_EQ(f_lseek(&f, 700), FR_OK);
    auto patch = pattern(1500, 9);
    ASSERT_EQ(f_write(&f, patch.data(), 1500, &n), FR_OK);
    std::copy(patch.begin(), patch.end(), data.begin() + 700);
    // The read covers 300 to 4300: untouched bytes, the patch at 700 to 2200, and then the
    // appended data, all through the same open file.
    ASSERT_EQ(f_lseek(&f, 300), FR_OK);
    std::vector<uint8_t> back(4000);
    ASSERT_EQ(f_read(&f, back.data(), 4000, &n), FR_OK);
    ASSERT_EQ(n, 4000u);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + 300));
    // Truncate at the position.
    ASSERT_EQ(f_lseek(&f, 1234), FR_OK);
    // f_truncate cuts the file at the current position, so 1234 becomes the new size.
    ASSERT_EQ(f_truncate(&f), FR_OK);
    EXPECT_EQ(f_size(&f), 1234u);
    EXPECT_TRUE(f_eof(&f));
    ASSERT_EQ(f_close(&f), FR_OK);
    data.resize(1234);
    EXPECT_EQ(read_file("0:/a.txt"), data);

    // Reading past the end moves nothing.
    ASSERT_EQ(f_open(&f, "0:/a.txt", FA_READ), FR_OK);
    // On a read-only file, seeking past the end stops at the size instead of growing the file.
    ASSERT_EQ(f_lseek(&f, 5000), FR_OK);
    EXPECT_EQ(f_tell(&f), 1234u);
    ASSERT_EQ(f_read(&f, back.data(), 10, &n), FR_OK);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(f_close(&f), FR_OK);

    // Truncate to zero and write again.
    ASSERT_EQ(f_open(&f, "0:/a.txt", FA_WRITE), FR_OK);
    ASSERT_EQ(f_truncate(&f), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_TRUE(read_file("0:/a.txt").empty());
}

TEST_P(Volume, SeekingPastTheEndOfAWritableFileGrowsItWithZeros) {
    write_file("0:/g.bin", std::vector<uint8_t>(100, 0xAB));
    FIL f;
    ASSERT_EQ(f_open(&f, "0:/g.bin", FA_WRITE | FA_READ), FR_OK);
    // The target is 17 bytes into the fourth cluster. On a writable file, the seek itself grows
    // the file, and the gap must read back as zeros.
    const FSIZE_t target = 3 * fs_.csize * 512u + 17;
    ASSERT_EQ(f_lseek(&f, target), FR_OK);
    EXPECT_EQ(f_tell(&f), target);
    EXPECT_EQ(f_size(&f), target);
    UINT n;
    ASSERT_EQ(f_write(&f, "end", 3, &n), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    auto back = read_file("0:/g.bin");
    ASSERT_EQ(back.size(), target + 3);
    for(size_t i = 0; i < back.size() - 3; i++) {
        ASSERT_EQ(back[i], i < 100 ? 0xAB : 0) << i;
    }
    EXPECT_EQ(std::string(back.end() - 3, back.end()), "end");
}

TEST_P(Volume, TheTailOfAFilesLastSectorCarriesNoOldBufferBytes) {
    FIL f;
    // The 0x5A fill would show up on disk if the library wrote any buffer byte it had not set.
    memset(&f, 0x5A, sizeof f); // whatever the caller's memory held before
    ASSERT_EQ(f_open(&f, "0:/tail.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    UINT n;
    ASSERT_EQ(f_write(&f, "tail-marker", 11, &n), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    // The unmount writes the data back before the image is read directly from the host file.
    f_mount(nullptr, "0:", 0);
    std::ifstream in(image_, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = bytes.find("tail-marker");
    ASSERT_NE(at, std::string::npos);
    // The file's data starts at a sector boundary, so the rest of that sector must be all zeros.
    ASSERT_EQ(at % 512, 0u);
    for(size_t i = at + 11; i < at + 512; i++) ASSERT_EQ(bytes[i], 0) << i - at;
}

TEST_P(Volume, OpenModes) {
    FIL f;
    UINT n;
    char buf[8];
    EXPECT_EQ(f_open(&f, "0:/m.txt", FA_READ), FR_NO_FILE);
    EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT); // a failed open leaves nothing to close
    ASSERT_EQ(f_open(&f, "0:/m.txt", FA_WRITE | FA_CREATE_NEW), FR_OK);
    ASSERT_EQ(f_write(&f, "hello", 5, &n), FR_OK);
    // The write succeeded, but reading is refused because FA_READ was not given.
    EXPECT_EQ(f_read(&f, buf, 5, &n), FR_DENIED); // not opened for reading
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(f_open(&f, "0:/m.txt", FA_WRITE | FA_CREATE_NEW), FR_EXIST);
    ASSERT_EQ(f_open(&f, "0:/m.txt", FA_READ), FR_OK);
    EXPECT_EQ(f_write(&f, "x", 1, &n), FR_DENIED); // not opened for writing
    EXPECT_EQ(f_truncate(&f), FR_DENIED);
    ASSERT_EQ(f_close(&f), FR_OK);
    // FA_OPEN_ALWAYS opens an existing file without changing it, and creates a missing one empty.
    ASSERT_EQ(f_open(&f, "0:/m.txt", FA_READ | FA_OPEN_ALWAYS), FR_OK);
    EXPECT_EQ(f_size(&f), 5u);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_open(&f, "0:/new.txt", FA_WRITE | FA_OPEN_ALWAYS), FR_OK);
    EXPECT_EQ(f_size(&f), 0u);
    EXPECT_TRUE(f_eof(&f));
    ASSERT_EQ(f_close(&f), FR_OK);
    // FA_CREATE_ALWAYS empties an existing file.
    ASSERT_EQ(f_open(&f, "0:/m.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    EXPECT_EQ(f_size(&f), 0u);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_TRUE(read_file("0:/m.txt").empty());
    EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT); // closed twice
}

TEST_P(Volume, FoldersAndTheirErrors) {
    ASSERT_EQ(f_mkdir("0:/dir"), FR_OK);
    ASSERT_EQ(f_mkdir("0:/dir/sub"), FR_OK);
    write_file("0:/dir/sub/file.txt", pattern(10, 1));
    // f_mkdir reports FR_EXIST for an existing folder and for an existing file alike.
    EXPECT_EQ(f_mkdir("0:/dir"), FR_EXIST);
    EXPECT_EQ(f_mkdir("0:/dir/sub/file.txt"), FR_EXIST);
    EXPECT_EQ(f_mkdir("0:/missing/sub"), FR_NO_PATH);
    EXPECT_EQ(f_mkdir("0:/dir/sub/file.txt/x"), FR_NO_PATH);
    FIL f;
    // A folder can't be opened as a file. A plain read reports it as not found, and an open that
    // could create reports FR_DENIED.
    EXPECT_EQ(f_open(&f, "0:/dir", FA_READ), FR_NO_FILE);
    EXPECT_EQ(f_open(&f, "0:/dir", FA_WRITE | FA_OPEN_ALWAYS), FR_DENIED);
    EXPECT_EQ(f_open(&f, "0:/missing/x.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_NO_PATH);
    DIR d;
    EXPECT_EQ(f_opendir(&d, "0:/dir/sub/file.txt"), FR_NO_PATH);
    EXPECT_EQ(f_opendir(&d, "0:/nothing"), FR_NO_PATH);
    EXPECT_EQ(f_unlink("0:/dir"), FR_DENIED); // not empty
    EXPECT_EQ(f_unlink("0:/dir/nothing"), FR_NO_FILE);
    EXPECT_EQ(f_unlink("0:/nothing/x"), FR_NO_PATH);
    ASSERT_EQ(f_unlink("0:/dir/sub/file.txt"), FR_OK);
    ASSERT_EQ(f_unlink("0:/dir/sub"), FR_OK);
    ASSERT_EQ(f_unlink("0:/dir"), FR_OK);
    EXPECT_TRUE(list("0:/").empty());
    FILINFO fi;
    EXPECT_EQ(f_stat("0:/dir", &fi), FR_NO_FILE);
}

// The root has no entry of its own, so calls that need a named entry get FR_INVALID_NAME. f_mkdir
// reports it as existing, and opening it as a folder works.
TEST_P(Volume, RootDirectoryCases) {
    FIL f;
    DIR d;
    FILINFO fi;
    EXPECT_EQ(f_open(&f, "0:/", FA_READ), FR_INVALID_NAME);
    EXPECT_EQ(f_open(&f, "0:", FA_WRITE | FA_CREATE_ALWAYS), FR_INVALID_NAME);
    EXPECT_EQ(f_stat("0:/", &fi), FR_INVALID_NAME);
    EXPECT_EQ(f_unlink("0:/"), FR_INVALID_NAME);
    EXPECT_EQ(f_mkdir("0:/"), FR_EXIST);
    EXPECT_EQ(f_opendir(&d, "0:/"), FR_OK);
    EXPECT_EQ(f_closedir(&d), FR_OK);
    EXPECT_EQ(f_opendir(&d, "0:"), FR_OK);
    EXPECT_EQ(f_closedir(&d), FR_OK);
    EXPECT_EQ(f_opendir(&d, ""), FR_OK); // no drive: drive 0
    EXPECT_EQ(f_closedir(&d), FR_OK);
    EXPECT_EQ(f_closedir(&d), FR_INVALID_OBJECT);
}

TEST_P(Volume, PathSyntax) {
    ASSERT_EQ(f_mkdir("0:/Folder"), FR_OK);
    write_file("0:/Folder/Some File.txt", pattern(3, 3));
    struct Case {
        const char* path;
        FRESULT expect;
    };
    // "." and ".." fail because trailing dots are trimmed until the segment is empty. A stray byte
    // such as 0x01 ends the path, so everything after it is ignored. "1:" names a drive with no
    // mounted volume.
    const Case cases[] = {
        {"0:/Folder/Some File.txt", FR_OK},
        {"0://Folder//Some File.txt", FR_OK},       // repeated separators
        {"0:\\Folder\\Some File.txt", FR_OK},       // backslashes
        {"/Folder/Some File.txt", FR_OK},           // no drive: drive 0
        {"Folder/Some File.txt", FR_OK},            // no relative paths: from the root
        {"0:/FOLDER/some file.TXT", FR_OK},         // case-insensitive
        {"0:/Folder/Some File.txt.. ", FR_OK},      // trailing dots and spaces are dropped
        {"0:/Folder/Some File.txt\x01junk", FR_OK}, // a control character ends the path
        {"0:/Folder/Some File.txt/", FR_OK},
        {"0:/Folder/Some?File.txt", FR_INVALID_NAME},
        {"0:/Folder/Some*File.txt", FR_INVALID_NAME},
        {"0:/Folder/a|b", FR_INVALID_NAME},
        {"0:/Folder/a<b", FR_INVALID_NAME},
        {"0:/Folder/a\"b", FR_INVALID_NAME},
        {"0:/Folder/./Some File.txt", FR_INVALID_NAME},
        {"0:/Folder/../Folder/Some File.txt", FR_INVALID_NAME},
        {"0:/Folder/\xff\xfe", FR_INVALID_NAME}, // not UTF-8
        {"2:/Folder", FR_INVALID_DRIVE},
        {"x:/Folder", FR_INVALID_DRIVE},
        {"01:/Folder", FR_INVALID_DRIVE},
        {"1:/Folder", FR_NOT_ENABLED},
        {"0:/Folder/Missing", FR_NO_FILE},
        {"0:/Missing/Some File.txt", FR_NO_PATH},
    };
    for(const Case& c : cases) {
        FILINFO fi;
        EXPECT_EQ(f_stat(c.path, &fi), c.expect) << c.path;
    }
    // The stored name keeps its case.
    EXPECT_EQ(list("0:/Folder"), std::set<std::string>{"Some File.txt"});
}

// These names cover short names kept as they are, all-lower and mixed case, long names that share
// an 8-character basis, code page and non-code-page characters, a character outside the 16-bit
// range, characters that must become '_' in a short name, and leading spaces and dots.
TEST_P(Volume, LongNamesShortNamesAndUtf8) {
    const char* names[] = {
        "README.TXT",
        "lower.txt",
        "MiXeD.Txt",
        "a much longer file name.text",
        "a much longer file name.other",
        "a much longer file name 2.text",
        "Ünïcödé ñame.txt",
        "日本語のファイル.txt",
        "x+y,z;w=v[1].dat",
        "  leading spaces",
        "...dots",
        "no_extension_but_long",
        "emoji 😀.bin",
    };
    std::set<std::string> expect;
    int i = 0;
    for(const char* n : names) {
        std::string p = std::string("0:/") + n;
        write_file(p.c_str(), pattern(10 + i, i));
        i++;
        expect.insert(n);
    }
    EXPECT_EQ(list("0:/"), expect);
    i = 0;
    for(const char* n : names) {
        std::string p = std::string("0:/") + n;
        EXPECT_EQ(read_file(p.c_str()), pattern(10 + i, i)) << n;
        i++;
    }
    // Case-insensitive matching beyond ASCII.
    FILINFO fi;
    // The match depends on wtoupper: 'ü' and 'Ü' both fold to 0xDC, and 'ï' folds to 0xCF.
    EXPECT_EQ(f_stat("0:/üNÏCÖDÉ ÑAME.TXT", &fi), FR_OK);
    // A 255-character name is the longest.
    std::string longest(255, 'n');
    write_file(("0:/" + longest).c_str(), pattern(1, 1));
    EXPECT_EQ(f_stat(("0:/" + longest).c_str(), &fi), FR_OK);
    EXPECT_EQ(std::string(fi.fname), longest);
    FIL f;
    // One more character than 255 fails create_name's length check.
    EXPECT_EQ(f_open(&f, ("0:/" + longest + "x").c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_INVALID_NAME);
}

// Each of these names is 28 to 30 characters long, so it takes three long-name fragments of 13
// characters plus the short entry. That is four 32-byte entries per file.
TEST_P(Volume, DirectoryGrowsPastOneClusterAndRewinds) {
    ASSERT_EQ(f_mkdir("0:/many"), FR_OK);
    const int count = GetParam().expect_type == FS_FAT12 ? 40 : 120;
    std::set<std::string> expect;
    for(int i = 0; i < count; i++) {
        std::string n = "entry with a long name " + std::to_string(i) + ".dat";
        write_file(("0:/many/" + n).c_str(), pattern(i, i));
        expect.insert(n);
    }
    EXPECT_EQ(list("0:/many"), expect);
    DIR d;
    FILINFO fi;
    ASSERT_EQ(f_opendir(&d, "0:/many"), FR_OK);
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    std::string first = fi.fname;
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    // A null FILINFO rewinds the folder, so the next read returns the first entry again.
    ASSERT_EQ(f_readdir(&d, nullptr), FR_OK); // rewind
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    EXPECT_EQ(first, fi.fname);
    ASSERT_EQ(f_closedir(&d), FR_OK);
    for(int i = 0; i < count; i += 7) {
        std::string n = "0:/many/entry with a long name " + std::to_string(i) + ".dat";
        EXPECT_EQ(read_file(n.c_str()), pattern(i, i));
    }
}

// Many creates in one folder: every new name is still checked against every entry
// (long names in any case, short names, the "~n" aliases), also after removals leave
// free entries behind, and the short names stay unique.
TEST_P(Volume, ManyCreatesInOneFolderStayUniqueAndFindable) {
    ASSERT_EQ(f_mkdir("0:/busy"), FR_OK);
    std::set<std::string> names;
    // There are three name shapes: long names sharing one short basis, plain short names, and
    // 13-character names that need a long name.
    auto name = [](int i) {
        char b[40];
        switch(i % 3) {
        case 0:
            snprintf(b, sizeof b, "Shared basis name %03d.txt", i);
            break; // a "~n" each
        case 1:
            snprintf(b, sizeof b, "S%03d.TXT", i);
            break; // a short name
        default:
            snprintf(b, sizeof b, "thirteen%05d", i);
            break; // one whole fragment
        }
        return std::string(b);
    };
    auto upper = [](std::string n) {
        for(char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return n;
    };
    auto create = [&](const std::string& n, uint32_t seed) {
        write_file(("0:/busy/" + n).c_str(), pattern(16, seed), FA_WRITE | FA_CREATE_NEW);
        names.insert(n);
    };
    auto expect_all_found = [&] {
        FIL f;
        for(const auto& n : names) {
            // Creating with the upper-cased name must collide, which shows that each stored name
            // is matched regardless of case.
            EXPECT_EQ(f_open(&f, ("0:/busy/" + upper(n)).c_str(), FA_WRITE | FA_CREATE_NEW), FR_EXIST) << n;
        }
        DIR d;
        FILINFO fi;
        std::set<std::string> seen, alt;
        ASSERT_EQ(f_opendir(&d, "0:/busy"), FR_OK);
        while(f_readdir(&d, &fi) == FR_OK && fi.fname[0]) {
            seen.insert(fi.fname);
            // Each alias must be unique within the folder, and opening by the alias must reach the
            // same file.
            if(fi.altname[0]) {
                EXPECT_TRUE(alt.insert(fi.altname).second) << fi.altname;
                FILINFO by_alias;
                ASSERT_EQ(f_stat((std::string("0:/busy/") + fi.altname).c_str(), &by_alias), FR_OK) << fi.altname;
                EXPECT_EQ(by_alias.fsize, fi.fsize);
            }
        }
        ASSERT_EQ(f_closedir(&d), FR_OK);
        EXPECT_EQ(seen, names);
    };
    const int count = GetParam().expect_type == FS_FAT12 ? 60 : 240;
    for(int i = 0; i < count; i++) {
        create(name(i), i);
        // Every 50th create writes a file in the root, between the creates in busy.
        if(i % 50 == 49) write_file("0:/elsewhere.bin", pattern(8, i)); // a create in another folder
    }
    expect_all_found();
    // Removals leave free entries; new names may land there.
    for(int i = 0; i < count; i += 4) {
        ASSERT_EQ(f_unlink(("0:/busy/" + name(i)).c_str()), FR_OK);
        names.erase(name(i));
    }
    for(int i = count; i < count + count / 2; i++) create(name(i), i);
    expect_all_found();
    // The first free run that fits is taken: the first new name has the first name's place.
    DIR d;
    FILINFO fi;
    ASSERT_EQ(f_opendir(&d, "0:/busy"), FR_OK);
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    // name(count) and name(0) are both "Shared basis name NNN.txt", 25 characters. Each needs two
    // fragments plus the short entry, so the new name fits exactly in the three entries freed at
    // the start of the folder.
    EXPECT_EQ(std::string(fi.fname), name(count));
    ASSERT_EQ(f_closedir(&d), FR_OK);
    for(const auto& n : names) {
        // The seed is read back from the first digits in the name. "S003.TXT" gives 3, and
        // "thirteen00005" gives 5.
        int i = std::stoi(n.substr(n.find_first_of("0123456789")));
        EXPECT_EQ(read_file(("0:/busy/" + n).c_str()), pattern(16, i)) << n;
    }
}

TEST_P(Volume, AFullVolumeGivesShortWritesNotErrors) {
    FIL f;
    ASSERT_EQ(f_open(&f, "0:/big", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    std::vector<uint8_t> chunk(64 * 1024, 0x5A);
    UINT n = 0;
    uint64_t total = 0;
    do {
        // Once the volume is full, f_write still returns FR_OK, but n falls below the chunk size,
        // which ends the loop.
        ASSERT_EQ(f_write(&f, chunk.data(), static_cast<UINT>(chunk.size()), &n), FR_OK);
        total += n;
    } while(n == chunk.size());
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(free_clusters(), 0u);
    // Space is allocated by whole clusters, so the bytes written stop on a cluster boundary.
    EXPECT_EQ(total % (fs_.csize * 512u), 0u);
    // A new folder needs a cluster, and none are free.
    EXPECT_EQ(f_mkdir("0:/nospace"), FR_DENIED);
    ASSERT_EQ(f_unlink("0:/big"), FR_OK);
    EXPECT_EQ(free_clusters(), fs_.n_fatent - 2 - (GetParam().expect_type == FS_EXFAT ? 0u : 0u) -
                                   (fs_.fs_type == FS_FAT32 ? 1u : 0u) - (fs_.fs_type == FS_EXFAT ? 3u : 0u));
}

TEST_P(Volume, LabelsAndSerialNumber) {
    TCHAR label[40];
    DWORD vsn = 0;
    ASSERT_EQ(f_getlabel("0:", label, &vsn), FR_OK);
    EXPECT_STREQ(label, "");
    EXPECT_NE(vsn, 0u);
    ASSERT_EQ(f_setlabel("0:Tambrel SD"), FR_OK);
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    // The FAT kinds store the label upper-cased, while exFAT keeps the case as given.
    EXPECT_STREQ(label, GetParam().expect_type == FS_EXFAT ? "Tambrel SD" : "TAMBREL SD");
    EXPECT_EQ(f_setlabel("0:bad*label"), FR_INVALID_NAME);
    EXPECT_EQ(f_setlabel("0:much too long label"), FR_INVALID_NAME);
    // A drive with no label text clears the label.
    ASSERT_EQ(f_setlabel("0:"), FR_OK); // removes it
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "");
    EXPECT_TRUE(list("0:/").empty()); // the label is not a file
}

TEST_P(Volume, FormattingInvalidatesOpenObjects) {
    write_file("0:/keep.txt", pattern(100, 1));
    FIL f;
    DIR d;
    ASSERT_EQ(f_open(&f, "0:/keep.txt", FA_READ | FA_WRITE), FR_OK);
    ASSERT_EQ(f_opendir(&d, "0:/"), FR_OK);
    format_whole(GetParam().fmt);
    UINT n;
    char buf[4];
    // After the format, the open file and folder no longer belong to a valid volume, so they are
    // refused.
    EXPECT_EQ(f_read(&f, buf, 4, &n), FR_INVALID_OBJECT);
    EXPECT_EQ(f_write(&f, buf, 4, &n), FR_INVALID_OBJECT);
    FILINFO fi;
    EXPECT_EQ(f_readdir(&d, &fi), FR_INVALID_OBJECT);
    // The next call mounts the new volume.
    EXPECT_EQ(f_stat("0:/keep.txt", &fi), FR_NO_FILE);
}

TEST_P(Volume, WriteProtectedDisk) {
    write_file("0:/w.txt", pattern(10, 1));
    fat_host::set_write_protect(true);
    // The volume is remounted so that the library picks up the protection.
    ASSERT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
    FIL f;
    EXPECT_EQ(f_open(&f, "0:/w.txt", FA_WRITE), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_mkdir("0:/x"), FR_WRITE_PROTECTED);
    EXPECT_EQ(read_file("0:/w.txt"), pattern(10, 1));
}

// Each test is named with its Kind's name as the suffix, for example the fat16 case of OpenModes.
INSTANTIATE_TEST_SUITE_P(Kinds, Volume, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

TEST(Partitions, TwoVolumesOnOneDrive) {
    ScratchDir scratch;
    std::string image = scratch.path("card.img");
    ASSERT_TRUE(fat_host::create_image(image, 64u << 20));
    ASSERT_TRUE(fat_host::attach_file(image));
    BYTE work[FF_MAX_SS];
    // The sizes are in sectors: 131072 sectors of 512 bytes make the 64 MiB image. The first
    // partition is 32768 sectors, and the second asks for the rest.
    const LBA_t sizes[4] = {32768, 131072 - 32768, 0, 0};
    ASSERT_EQ(f_fdisk(0, sizes, work), FR_OK);
    MKFS_PARM opt = {FM_EXFAT, 0, 0, 0, 0};
    ASSERT_EQ(f_mkfs("0:/", &opt, work, sizeof work), FR_OK);
    ASSERT_EQ(f_mkfs("1:/", &opt, work, sizeof work), FR_OK);
    FATFS a{}, b{};
    ASSERT_EQ(f_mount(&a, "0:/", 1), FR_OK);
    ASSERT_EQ(f_mount(&b, "1:/", 1), FR_OK);
    EXPECT_EQ(a.fs_type, FS_EXFAT);
    EXPECT_EQ(b.fs_type, FS_EXFAT);
    // The first volume starts 2048 sectors into the drive.
    EXPECT_EQ(a.volbase, 2048u);
    EXPECT_EQ(a.volsize, 32768u);
    EXPECT_EQ(b.volbase, 2048u + 32768u);
    EXPECT_EQ(b.volsize, 131072u - 2048u - 32768u); // the last partition ends with the drive
    write_file("0:/backup.txt", pattern(10, 1));
    write_file("1://main.txt", pattern(20, 2)); // doubled separator after the drive
    FILINFO fi;
    EXPECT_EQ(f_stat("1:/backup.txt", &fi), FR_NO_FILE);
    EXPECT_EQ(f_stat("0:/main.txt", &fi), FR_NO_FILE);
    EXPECT_EQ(read_file("1:/main.txt"), pattern(20, 2));
    // A path without a drive goes to drive 0.
    EXPECT_EQ(read_file("backup.txt"), pattern(10, 1));

    // Repartitioning invalidates both volumes.
    FIL f;
    ASSERT_EQ(f_open(&f, "1:/main.txt", FA_READ), FR_OK);
    // After repartitioning, the file opened on volume 1 is refused.
    ASSERT_EQ(f_fdisk(0, sizes, work), FR_OK);
    UINT n;
    char buf[4];
    EXPECT_EQ(f_read(&f, buf, 4, &n), FR_INVALID_OBJECT);
    f_mount(nullptr, "0:", 0);
    f_mount(nullptr, "1:", 0);
}

TEST(Partitions, MissingPartitionIsNoFilesystem) {
    ScratchDir scratch;
    std::string image = scratch.path("card.img");
    ASSERT_TRUE(fat_host::create_image(image, 8u << 20));
    ASSERT_TRUE(fat_host::attach_file(image));
    BYTE work[FF_MAX_SS];
    const LBA_t sizes[4] = {100, 0, 0, 0}; // one partition over the whole drive
    ASSERT_EQ(f_fdisk(0, sizes, work), FR_OK);
    FATFS a{}, b{};
    EXPECT_EQ(f_mount(&a, "0:", 1), FR_NO_FILESYSTEM); // not formatted yet
    // Only one partition was created, so drive 1 has nothing to mount.
    EXPECT_EQ(f_mount(&b, "1:", 1), FR_NO_FILESYSTEM); // no partition 2
    MKFS_PARM opt = {FM_ANY, 0, 0, 0, 0};
    // Formatting a partition that does not exist is refused.
    EXPECT_EQ(f_mkfs("1:", &opt, work, sizeof work), FR_MKFS_ABORTED);
    ASSERT_EQ(f_mkfs("0:", &opt, work, sizeof work), FR_OK);
    EXPECT_EQ(f_mount(&a, "0:", 1), FR_OK);
    f_mount(nullptr, "0:", 0);
    f_mount(nullptr, "1:", 0);
}

} // namespace
