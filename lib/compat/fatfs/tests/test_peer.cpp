// Our volumes against Debian's tools (dosfstools, exfatprogs, mtools, sfdisk, blkid),
// in both directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "ff.h"
#include "fsck_findings.hpp"
#include "support.h"

using namespace fat_test;
namespace fsys = std::filesystem;

namespace {

// Files (path below the root -> bytes) and folders of a volume.
struct Tree {
    // Keyed by path relative to the root, with "/" separators and no leading slash, so the library
    // view and the mtools view compare directly.
    std::map<std::string, std::vector<uint8_t>> files;
    std::set<std::string> dirs;
    // Defaulted equality lets EXPECT_EQ compare whole trees.
    bool operator==(const Tree&) const = default;
};

// gtest finds this overload by name and uses it to print a Tree in failure messages: folders
// first, then files with their sizes.
void PrintTo(const Tree& t, std::ostream* os) {
    for(const auto& d : t.dirs) *os << "\n  dir  " << d;
    for(const auto& [p, b] : t.files) *os << "\n  file " << p << " (" << b.size() << ")";
}

// The whole tree as the library sees it.
void walk(const std::string& dir, const std::string& rel, Tree* t) {
    DIR d;
    ASSERT_EQ(f_opendir(&d, dir.c_str()), FR_OK) << dir;
    FILINFO fi;
    // Names are gathered and the folder closed before descending, so no DIR stays open while the
    // children are read.
    std::vector<std::pair<std::string, bool>> entries;
    while(f_readdir(&d, &fi) == FR_OK && fi.fname[0]) entries.emplace_back(fi.fname, (fi.fattrib & AM_DIR) != 0);
    ASSERT_EQ(f_closedir(&d), FR_OK);
    for(const auto& [name, is_dir] : entries) {
        // rel grows as "docs", "docs/Long Folder Name" and so on; p avoids a doubled slash after
        // "0:/".
        std::string r = rel.empty() ? name : rel + "/" + name;
        std::string p = dir + (dir.back() == '/' ? "" : "/") + name;
        if(is_dir) {
            t->dirs.insert(r);
            walk(p, r, t);
        } else {
            t->files[r] = read_file(p.c_str());
        }
    }
}

Tree our_view(const char* root = "0:/") {
    Tree t;
    walk(root, "", &t);
    return t;
}

// The whole tree as mtools sees it: everything copied out to the host.
Tree mtools_view(const std::string& image, const ScratchDir& scratch) {
    // Emptied first, because one scratch folder serves several calls within a test.
    std::string out = scratch.path("mtools_out");
    fsys::remove_all(out);
    fsys::create_directories(out);
    // -s copies recursively and -n skips overwrite prompts. MTOOLS_SKIP_CHECK=1 stops mtools from
    // refusing the image on its own sanity checks.
    CommandResult r = run("MTOOLS_SKIP_CHECK=1 mcopy -s -n -i '" + image + "' '::/*' '" + out + "/'");
    Tree t;
    for(const auto& e : fsys::recursive_directory_iterator(out)) {
        // Relative to out, which matches the key form produced by walk.
        std::string rel = fsys::relative(e.path(), out).string();
        if(e.is_directory())
            t.dirs.insert(rel);
        else
            t.files[rel] = read_host_file(e.path().string());
    }
    return t;
}

// The number a tool prints before (mdir: "12 345 bytes free") or after
// (dump.exfat: "Free Clusters:   42") a marker; digit groups may be split by spaces.
uint64_t number_near(const std::string& text, const std::string& marker, bool before) {
    // A missing marker fails the test and yields 0.
    size_t at = text.find(marker);
    EXPECT_NE(at, std::string::npos) << text;
    if(at == std::string::npos) return 0;
    std::string digits;
    if(before) {
        // Walks left from the marker over digits and spaces, keeping only digits. With the marker
        // " bytes free", "12 345 bytes free" collects 5,4,3,2,1 in reverse and gives 12345.
        for(size_t i = at; i > 0 && (std::isdigit(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == ' ');
            i--) {
            if(text[i - 1] != ' ') digits.insert(digits.begin(), text[i - 1]);
        }
    } else {
        // Skips the whitespace after the marker, then reads one run of digits: "Free Clusters:
        // 42" gives 42.
        size_t i = at + marker.size();
        while(i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) i++;
        while(i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) digits += text[i++];
    }
    EXPECT_FALSE(digits.empty()) << text;
    return digits.empty() ? 0 : std::stoull(digits);
}

uint64_t mtools_free_bytes(const std::string& image) {
    return number_near(run("MTOOLS_SKIP_CHECK=1 mdir -i '" + image + "' ::/").output, " bytes free", true);
}

uint64_t exfat_free_clusters(const std::string& image) {
    return number_near(run("dump.exfat '" + image + "'").output, "Free Clusters:", false);
}

std::string blkid_label(const std::string& image) {
    // -p probes the image itself and -o value -s LABEL prints only the label; the trailing newline
    // and spaces are stripped.
    std::string out = run("blkid -p -o value -s LABEL '" + image + "'").output;
    while(!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

void expect_clean(const std::string& image, bool exfat) {
    // -n checks without repairing; a status of 0 means no problems were found.
    CommandResult r = run(exfat ? "fsck.exfat -n '" + image + "'" : "fsck.fat -n '" + image + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    if(exfat) {
        // fsck.exfat must also report the volume clean in its text.
        EXPECT_NE(r.output.find("clean"), std::string::npos) << r.output;
    }
}

uint64_t our_free_bytes() {
    DWORD n = 0;
    FATFS* fs = nullptr;
    EXPECT_EQ(f_getfree("0:", &n, &fs), FR_OK);
    // Free clusters times sectors per cluster times 512; e.g. 100 clusters of 8 sectors are 409600
    // bytes.
    return static_cast<uint64_t>(n) * fs->csize * 512;
}

// Creates, writes, appends, truncates, deletes, folders, long and short names and a
// folder that grows past one cluster. Records what the volume must hold afterwards.
void workload(Tree* t, int many) {
    // Every write also goes into t, so t always states what the volume must hold.
    auto put = [&](const std::string& rel, const std::vector<uint8_t>& data) {
        write_file(("0:/" + rel).c_str(), data);
        t->files[rel] = data;
    };
    auto mkdir = [&](const std::string& rel) {
        ASSERT_EQ(f_mkdir(("0:/" + rel).c_str()), FR_OK) << rel;
        t->dirs.insert(rel);
    };
    mkdir("docs");
    mkdir("docs/Long Folder Name");
    mkdir("many");
    put("README.TXT", pattern(100, 1));
    put("lower.txt", pattern(600, 2));
    put("MiXeD Case Name.Text", pattern(5000, 3));
    put("docs/a long file name.txt", pattern(3, 4));
    put("docs/a long file name 2.txt", pattern(4, 5));
    put("docs/Long Folder Name/deep.bin", pattern(100000, 6));
    // A name outside ASCII, which has to be kept as a long name.
    put("Ünïcödé.txt", pattern(7, 7));
    // Append.
    auto more = pattern(700, 8);
    FIL f;
    UINT n;
    ASSERT_EQ(f_open(&f, "0:/lower.txt", FA_WRITE | FA_OPEN_APPEND), FR_OK);
    ASSERT_EQ(f_write(&f, more.data(), static_cast<UINT>(more.size()), &n), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    // The expected bytes grow by the appended pattern: 600 + 700 = 1300.
    t->files["lower.txt"].insert(t->files["lower.txt"].end(), more.begin(), more.end());
    // Truncate.
    put("docs/cut.bin", pattern(50000, 9));
    ASSERT_EQ(f_open(&f, "0:/docs/cut.bin", FA_WRITE), FR_OK);
    ASSERT_EQ(f_lseek(&f, 10000), FR_OK);
    // f_truncate cuts at the current position, so the file keeps its first 10000 of 50000 bytes.
    ASSERT_EQ(f_truncate(&f), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    t->files["docs/cut.bin"].resize(10000);
    // Deletes.
    write_file("0:/gone with a long name.txt", pattern(9000, 10));
    ASSERT_EQ(f_unlink("0:/gone with a long name.txt"), FR_OK);
    ASSERT_EQ(f_mkdir("0:/gonedir"), FR_OK);
    ASSERT_EQ(f_unlink("0:/gonedir"), FR_OK);
    // A folder past one cluster.
    for(int i = 0; i < many; i++) put("many/file number " + std::to_string(i) + ".dat", pattern(i * 13, 100 + i));
    // Stored upper-cased on FAT and as given on exFAT, which is what the label checks expect.
    ASSERT_EQ(f_setlabel("0:Tambrel SD"), FR_OK);
}

// One variant to test: the f_mkfs format flag, the image size, the type the mount must report, and
// how many files workload puts in "many".
struct Kind {
    const char* name;
    BYTE fmt;
    uint64_t bytes;
    BYTE type;
    int many;
};

// Each size is chosen so that f_mkfs with its flag yields the listed type; the tests assert
// fs_type after mounting.
const Kind kKinds[] = {
    {"fat12", FM_FAT, 2u << 20, FS_FAT12, 40},
    {"fat16", FM_FAT, 20u << 20, FS_FAT16, 100},
    {"fat32", FM_FAT32, 40u << 20, FS_FAT32, 100},
    {"exfat", FM_EXFAT, 16u << 20, FS_EXFAT, 100},
};

class Peers : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        image_ = scratch_.path("card.img");
        // Each test starts from a fresh image of the parameter's size.
        ASSERT_TRUE(fat_host::create_image(image_, GetParam().bytes));
        use_unpartitioned();
    }
    bool exfat() const { return GetParam().type == FS_EXFAT; }

    ScratchDir scratch_;
    std::string image_;
    FATFS fs_{};
};

TEST_P(Peers, WhatWeWriteTheyAccept) {
    ASSERT_TRUE(fat_host::attach_file(image_));
    format_whole(GetParam().fmt);
    ASSERT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
    ASSERT_EQ(fs_.fs_type, GetParam().type);
    // Checked before any file is written, so a failure here points at the format itself.
    expect_clean(image_, exfat()); // fresh format

    Tree expect;
    workload(&expect, GetParam().many);
    ASSERT_EQ(our_view(), expect);
    // Taken before unmounting, for comparison with what the outside tools count.
    const uint64_t free_bytes = our_free_bytes();
    ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
    fat_host::detach();

    expect_clean(image_, exfat());
    EXPECT_EQ(blkid_label(image_), exfat() ? "Tambrel SD" : "TAMBREL SD");
    if(exfat()) {
        // dump.exfat counts clusters, and our cluster size turns them into bytes.
        EXPECT_EQ(exfat_free_clusters(image_) * fs_.csize * 512, free_bytes);
    } else {
        // mtools is used for FAT only; on exFAT the checker, the label and the free count are
        // compared.
        EXPECT_EQ(mtools_view(image_, scratch_), expect);
        EXPECT_EQ(mtools_free_bytes(image_), free_bytes);
    }
}

TEST_P(Peers, WhatTheyWriteWeReadAndModify) {
    const std::string& img = image_;
    if(exfat()) {
        // Formatted by the tools instead of the library; on exFAT the volume then stays empty
        // until workload.
        ASSERT_EQ(run("mkfs.exfat -L PeerVol '" + img + "'").status, 0);
    } else {
        // -F forces the FAT width that the parameter names.
        const char* bits = GetParam().type == FS_FAT12 ? "12" : GetParam().type == FS_FAT16 ? "16" : "32";
        ASSERT_EQ(run(std::string("mkfs.fat -F ") + bits + " -n PEERVOL '" + img + "'").status, 0);
    }
    Tree expect;
    if(!exfat()) {
        // Fill it with mtools: lower-case short names, "~n" collisions, a folder, a deleted
        // entry and a read-only file.
        const std::string host = scratch_.path("in");
        fsys::create_directories(host);
        auto put = [&](const std::string& rel, const std::vector<uint8_t>& data) {
            // Each file is staged at the single host path "x" and copied in under its target name.
            std::ofstream(host + "/x", std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
            ASSERT_EQ(run("MTOOLS_SKIP_CHECK=1 mcopy -i '" + img + "' '" + host + "/x' '::/" + rel + "'").status, 0)
                << rel;
            expect.files[rel] = data;
        };
        ASSERT_EQ(run("MTOOLS_SKIP_CHECK=1 mmd -i '" + img + "' ::/sub").status, 0);
        expect.dirs.insert("sub");
        put("notes.txt", pattern(10, 1));
        // These two names share one short-name basis, so mtools gives them "~n" short names.
        put("A long file name.txt", pattern(20, 2));
        put("A long file name2.txt", pattern(30, 3));
        put("UPPER.TXT", pattern(40, 4));
        put("sub/big.bin", pattern(200000, 5));
        put("victim.txt", pattern(50, 6));
        put("ro.txt", pattern(60, 7));
        ASSERT_EQ(run("MTOOLS_SKIP_CHECK=1 mdel -i '" + img + "' ::/victim.txt").status, 0);
        expect.files.erase("victim.txt");
        // After this, the library must refuse to write, recreate or delete ro.txt.
        ASSERT_EQ(run("MTOOLS_SKIP_CHECK=1 mattrib -i '" + img + "' +r ::/ro.txt").status, 0);
    }

    ASSERT_TRUE(fat_host::attach_file(img));
    ASSERT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
    ASSERT_EQ(fs_.fs_type, GetParam().type);
    TCHAR label[40];
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    // Only FAT upper-cases labels.
    EXPECT_STREQ(label, exfat() ? "PeerVol" : "PEERVOL");
    EXPECT_EQ(our_view(), expect);
    if(exfat()) {
        EXPECT_EQ(our_free_bytes(), exfat_free_clusters(img) * fs_.csize * 512);
    } else {
        EXPECT_EQ(mtools_free_bytes(img), our_free_bytes());
        FIL f;
        EXPECT_EQ(f_open(&f, "0:/ro.txt", FA_WRITE), FR_DENIED);
        EXPECT_EQ(f_open(&f, "0:/ro.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_DENIED);
        EXPECT_EQ(f_unlink("0:/ro.txt"), FR_DENIED);
        EXPECT_EQ(read_file("0:/ro.txt"), expect.files["ro.txt"]);
        // Modify: append, delete, a new long name beside the "~n" ones, overwrite in place.
        FIL a;
        UINT n;
        ASSERT_EQ(f_open(&a, "0:/notes.txt", FA_WRITE | FA_OPEN_APPEND), FR_OK);
        ASSERT_EQ(f_write(&a, "tail", 4, &n), FR_OK);
        ASSERT_EQ(f_close(&a), FR_OK);
        expect.files["notes.txt"].insert(expect.files["notes.txt"].end(), {'t', 'a', 'i', 'l'});
        ASSERT_EQ(f_unlink("0:/A long file name.txt"), FR_OK);
        expect.files.erase("A long file name.txt");
        // A third name on the same basis, beside the mtools ones, so the library must pick an
        // unused "~n".
        write_file("0:/A long file name3.txt", pattern(70, 8));
        expect.files["A long file name3.txt"] = pattern(70, 8);
        ASSERT_EQ(f_open(&a, "0:/sub/big.bin", FA_WRITE), FR_OK);
        ASSERT_EQ(f_lseek(&a, 100000), FR_OK);
        ASSERT_EQ(f_write(&a, "patch", 5, &n), FR_OK);
        ASSERT_EQ(f_close(&a), FR_OK);
        // Overwrites five bytes at offset 100000 in place; the file keeps its length of 200000
        // bytes.
        std::copy_n("patch", 5, expect.files["sub/big.bin"].begin() + 100000);
        ASSERT_EQ(f_mkdir("0:/sub/new folder"), FR_OK);
        expect.dirs.insert("sub/new folder");
    }
    Tree more;
    // The same workload as on our own format, merged over what the tools wrote.
    workload(&more, GetParam().many);
    for(auto& [p, b] : more.files) expect.files[p] = b;
    expect.dirs.insert(more.dirs.begin(), more.dirs.end());
    EXPECT_EQ(our_view(), expect);
    const uint64_t free_bytes = our_free_bytes();
    ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
    fat_host::detach();

    expect_clean(img, exfat());
    if(exfat()) {
        EXPECT_EQ(exfat_free_clusters(img) * fs_.csize * 512, free_bytes);
    } else {
        EXPECT_EQ(mtools_view(img, scratch_), expect);
        EXPECT_EQ(mtools_free_bytes(img), free_bytes);
    }
}

// Names each instance after its kind, e.g. Kinds/Peers.WhatWeWriteTheyAccept/fat12.
INSTANTIATE_TEST_SUITE_P(Kinds, Peers, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

TEST(PeerPartitions, CardLayoutIsWhatSfdiskBlkidAndFsckSee) {
    ScratchDir scratch;
    const std::string img = scratch.path("card.img");
    // 600 << 11 is 1228800 sectors of 512 bytes.
    const LBA_t total = 600u << 11; // 600 MiB, sparse
    ASSERT_TRUE(fat_host::create_image(img, static_cast<uint64_t>(total) * 512));
    ASSERT_TRUE(fat_host::attach_file(img));
    // Drives 0: and 1: map to partitions 1 and 2 of physical drive 0.
    VolToPart[0] = {0, 1};
    VolToPart[1] = {0, 2};
    LBA_t count = 0;
    ASSERT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, &count), RES_OK);
    // 524288 sectors (256 MiB) for the first partition, the rest of the disk for the second, none
    // for the third and fourth.
    const LBA_t sizes[4] = {524288, count - 524288, 0, 0};
    BYTE work[FF_MAX_SS];
    ASSERT_EQ(f_fdisk(0, sizes, work), FR_OK);
    MKFS_PARM opt = {FM_EXFAT, 0, 0, 0, 0};
    ASSERT_EQ(f_mkfs("0:/", &opt, work, sizeof work), FR_OK);
    ASSERT_EQ(f_mkfs("1:/", &opt, work, sizeof work), FR_OK);
    FATFS a{}, b{};
    ASSERT_EQ(f_mount(&a, "0:/", 1), FR_OK);
    ASSERT_EQ(f_mount(&b, "1:/", 1), FR_OK);
    ASSERT_EQ(f_setlabel("0:Backup"), FR_OK);
    ASSERT_EQ(f_setlabel("1:Tambrel SD"), FR_OK);
    ASSERT_EQ(f_mkdir("1:/update"), FR_OK);
    write_file("1:/update/a.bin", pattern(30000, 1));
    DWORD nfree = 0;
    FATFS* fs = nullptr;
    // The geometry of the backup volume. n_fatent counts two reserved entries, so n_fatent - 2
    // clusters is the whole data area, not only the free part.
    ASSERT_EQ(f_getfree("0:", &nfree, &fs), FR_OK);
    // The backup volume fits the start-up check of at most 0x200FFFFF bytes.
    EXPECT_LE(static_cast<uint64_t>(fs->n_fatent - 2) * fs->csize * 512, 0x200FFFFFull);
    f_mount(nullptr, "0:", 0);
    f_mount(nullptr, "1:", 0);
    fat_host::detach();

    CommandResult r = run("sfdisk --dump '" + img + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    // sfdisk pads start and size to twelve characters. The first partition begins at 2048, and
    // type 7 is expected for both exFAT partitions.
    EXPECT_NE(r.output.find("start=        2048, size=      524288, type=7"), std::string::npos) << r.output;
    const LBA_t start2 = 2048 + 524288;
    // Same padding for the second partition: start 526336 has six digits, so it gets six spaces,
    // and size 702464 likewise.
    const std::string p2 = "start=" + std::string(12 - std::to_string(start2).size(), ' ') + std::to_string(start2) +
                           ", size=" + std::string(12 - std::to_string(total - start2).size(), ' ') +
                           std::to_string(total - start2) + ", type=7";
    EXPECT_NE(r.output.find(p2), std::string::npos) << r.output;
    // Each partition on its own is a clean exFAT volume with its label.
    const std::pair<LBA_t, LBA_t> parts[] = {{2048, 524288}, {start2, total - start2}};
    const char* labels[] = {"Backup", "Tambrel SD"};
    for(int i = 0; i < 2; i++) {
        std::string part = scratch.path("p" + std::to_string(i) + ".img");
        // skip_bytes and count_bytes make skip and count byte amounts; conv=sparse keeps the copy
        // sparse.
        ASSERT_EQ(run("dd if='" + img + "' of='" + part +
                      "' bs=1M iflag=skip_bytes,count_bytes skip=" + std::to_string(parts[i].first * 512ull) +
                      " count=" + std::to_string(parts[i].second * 512ull) + " conv=sparse status=none")
                      .status,
                  0);
        // Each partition is checked and probed as a standalone image.
        expect_clean(part, true);
        EXPECT_EQ(blkid_label(part), labels[i]);
    }
}

} // namespace

// More long names on one short-name basis than a single "~n" pass keeps track of: each
// gets its own short name, and the checker and mtools see every file. The creates
// alternate between two folders, so each one searches its whole folder.
TEST(PeerNames, OverAThousandNamesOnOneShortNameBasis) {
    ScratchDir scratch;
    const std::string img = scratch.path("names.img");
    ASSERT_TRUE(fat_host::create_image(img, 40u << 20));
    ASSERT_TRUE(fat_host::attach_file(img));
    use_unpartitioned();
    format_whole(FM_FAT32);
    FATFS fs{};
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    Tree expect;
    for(const char* dir : {"same", "also"}) {
        ASSERT_EQ(f_mkdir((std::string("0:/") + dir).c_str()), FR_OK);
        expect.dirs.insert(dir);
    }
    for(int i = 0; i < 1100; i++) {
        for(const char* dir : {"same", "also"}) {
            const std::string rel = std::string(dir) + "/same basis " + std::to_string(i) + ".dat";
            // FA_CREATE_NEW fails on an existing name, so all 2200 files must be newly created;
            // the pattern seed i tells their contents apart.
            write_file(("0:/" + rel).c_str(), pattern(8, i), FA_WRITE | FA_CREATE_NEW);
            expect.files[rel] = pattern(8, i);
        }
    }
    EXPECT_EQ(our_view(), expect);
    ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
    fat_host::detach();
    // The checker and mtools read the library's short names for all 2200 entries.
    expect_clean(img, false);
    EXPECT_EQ(mtools_view(img, scratch), expect);
}

// The power goes after each sector write in turn while one file is removed, another is
// replaced and a third is cut short. What the cut leaves may hold clusters no file uses and a
// stale free count, and a file cut short may keep its old chain (the orders that lose
// nothing), but the checker finds no entry on freed clusters, no cross-link and no file
// longer than its chain, and every file reads back as before or after.
TEST(PeerPowerCut, RemovingReplacingOrTruncatingLeavesAtMostUnusedClusters) {
    ScratchDir scratch;
    const std::string pristine = scratch.path("pristine.img"), img = scratch.path("card.img");
    // One sector per cluster, so each file spans many clusters and FAT entries; e.g. 3000 bytes
    // take 6 clusters.
    ASSERT_EQ(run("truncate -s 40M '" + pristine + "' && mkfs.fat -F 32 -s 1 '" + pristine + "'").status, 0);
    const std::vector<uint8_t> old_a = pattern(3000, 1), old_b = pattern(5000, 2), new_b = pattern(1500, 3),
                               old_c = pattern(4000, 4);
    // The expected shortened c.bin: the first 1000 bytes of the old content.
    const std::vector<uint8_t> short_c(old_c.begin(), old_c.begin() + 1000);
    use_unpartitioned();
    ASSERT_TRUE(fat_host::attach_file(pristine));
    FATFS fs{};
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    write_file("0:/a.bin", old_a);
    write_file("0:/b.bin", old_b);
    write_file("0:/c.bin", old_c);
    ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
    // pristine holds the three files and is copied afresh for every run.
    fat_host::detach();

    bool cut = true;
    // writes is the number of sector writes allowed before the cut, one more on each run.
    for(uint64_t writes = 0; cut; writes++) {
        SCOPED_TRACE("power cut after " + std::to_string(writes) + " sector writes");
        ASSERT_EQ(run("cp '" + pristine + "' '" + img + "'").status, 0);
        ASSERT_TRUE(fat_host::attach_file(img));
        ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
        // Writes beyond this count are dropped and counted in sectors_lost.
        fat_host::set_power_cut(writes);
        // Results are ignored: after the cut, calls may fail, or may report success while their
        // writes are dropped.
        f_unlink("0:/a.bin");
        FIL f;
        UINT bw = 0;
        if(f_open(&f, "0:/b.bin", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
            f_write(&f, new_b.data(), static_cast<UINT>(new_b.size()), &bw);
            f_close(&f);
        }
        if(f_open(&f, "0:/c.bin", FA_WRITE) == FR_OK) {
            f_lseek(&f, short_c.size());
            f_truncate(&f);
            f_close(&f);
        }
        // Read after the last file call. The loop ends after the first run that lost no sector,
        // when the allowance covered the whole sequence.
        cut = fat_host::stats().sectors_lost > 0;
        f_mount(nullptr, "0:", 0);
        fat_host::detach();

        const CommandResult r = run("fsck.fat -n '" + img + "'");
        // classify_fsck must report no damage; only the findings tolerated above may appear.
        EXPECT_EQ(fat_host::classify_fsck(r.output, img).damage, "") << r.output;
        ASSERT_TRUE(fat_host::attach_file(img));
        ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
        FILINFO info;
        // a.bin is either gone or intact with its old content.
        if(f_stat("0:/a.bin", &info) == FR_OK) {
            EXPECT_EQ(read_file("0:/a.bin"), old_a);
        }
        const std::vector<uint8_t> b = read_file("0:/b.bin"), c = read_file("0:/c.bin");
        // b.bin may be empty when the cut falls after its truncation but before the new data is
        // written.
        EXPECT_TRUE(b.empty() || b == old_b || b == new_b) << b.size() << " bytes";
        EXPECT_TRUE(c == old_c || c == short_c) << c.size() << " bytes";
        f_mount(nullptr, "0:", 0);
        fat_host::detach();
    }
}
