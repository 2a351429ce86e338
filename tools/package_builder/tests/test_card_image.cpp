// The package builder on whole card images: the package goes onto the "/ext" volume
// (partition 2) and is read back and checked by other tools (sfdisk, mtools, fsck.fat,
// fsck.exfat), with the builder's folder output as the reference for every byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "dfuse.hpp"
#include "package.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using package_builder::read_file;
using package_builder::write_file;

namespace {

const std::string kBuilder = PACKAGE_BUILDER_EXE;

class CardImage : public testing::Test {
protected:
    // A failed test's folder stays for a look at its files.
    void TearDown() override {
        if(!HasFailure()) fs::remove_all(dir);
    }

    void SetUp() override {
        dir = scratch_folder("package_card_");
        fs::create_directories(dir / "in/v2");
        write_file(dir / "in/app.bin", bytes(10000, 1));
        write_file(dir / "in/data.bin", bytes(300, 2));
        write_file(dir / "in/stage.bin", bytes(20000, 3));
        // The resources: a real archive, which the device's check unpacks.
        std::string output;
        ASSERT_EQ(
            run("tar --format=ustar -cf " + quoted(dir / "in/res.tar") + " -C " + quoted(dir / "in") + " data.bin",
                &output),
            0)
            << output;
        write_file(dir / "in/v2/stage.bin", bytes(3000, 4));
        card = dir / "card.img";
    }

    void make_fat_card() { ASSERT_EQ(::make_fat_card(card), ""); }

    // An mtools command on the card's "/ext".
    int mtools(const std::string& command, const std::string& arguments, std::string* output = nullptr) {
        return run("MTOOLS_SKIP_CHECK=1 " + command + " -i '" + card.string() + "@@" +
                       std::to_string(partition(card, 2).start) + "' " + arguments,
                   output);
    }

    int builder(const std::string& arguments, std::string* output = nullptr) {
        return run(kBuilder + " " + arguments, output);
    }

    // "/ext" of the card as a folder tree, copied out by mtools: the package folders and the pointer.
    fs::path copy_out_with_mtools() {
        const fs::path out = dir / "from_card";
        fs::remove_all(out);
        fs::create_directories(out);
        std::string output;
        EXPECT_EQ(mtools("mcopy", "-s -n ::/update ::/.sys_update.txt " + quoted(out), &output), 0) << output;
        return out;
    }

    // A partition's bytes as a file of their own, for the file system checkers.
    fs::path extract(int number) { return extract_partition(card, number, dir); }

    std::string package_arguments() const {
        const std::string in = (dir / "in").string();
        return "--stage " + in + "/stage.bin --element 0x08002000:" + in + "/app.bin --element 0x08100000:" + in +
               "/data.bin --package fw1 --name 'Card test' --resources " + in + "/res.tar";
    }

    fs::path dir, card;
};

} // namespace

TEST_F(CardImage, WritesThePackageOntoExt) {
    make_fat_card();
    const std::string notes = "a file of the card's owner\n";
    write_text(dir / "notes.txt", notes);
    std::string output;
    ASSERT_EQ(mtools("mcopy", quoted(dir / "notes.txt") + " ::/notes.txt", &output), 0) << output;
    ASSERT_EQ(run("cp --sparse=always " + quoted(card) + " " + quoted(dir / "before.img")), 0);

    ASSERT_EQ(builder("--out " + quoted(dir / "folder") + " " + package_arguments(), &output), 0) << output;
    ASSERT_EQ(builder("--card " + quoted(card) + " " + package_arguments(), &output), 0) << output;
    EXPECT_EQ(output, "/ext/update/fw1/manifest.json\n");

    // The same files, byte for byte, as in the folder; the pointer without a line end.
    const fs::path from_card = copy_out_with_mtools();
    EXPECT_EQ(tree(from_card), tree(dir / "folder"));
    const std::vector<uint8_t> pointer = read_file(from_card / ".sys_update.txt");
    EXPECT_EQ(std::string(pointer.begin(), pointer.end()), "/ext/update/fw1/manifest.json");

    // Nothing else changed: the other file on /ext, and everything before partition 2.
    ASSERT_EQ(mtools("mtype", "::/notes.txt", &output), 0);
    EXPECT_EQ(output, notes);
    EXPECT_EQ(run("cmp -n " + std::to_string(partition(card, 2).start) + " " + quoted(card) + " " +
                      quoted(dir / "before.img"),
                  &output),
              0)
        << output;

    ASSERT_EQ(run("fsck.fat -n " + quoted(extract(2)), &output), 0) << output;
    ASSERT_EQ(builder("--check " + quoted(card), &output), 0) << output;
    // The card holds no resources of an earlier install: the device warns, and goes on.
    EXPECT_EQ(output, "[W][UpdateTask] No existing manifest\npackage OK\n");
}

// The card layout the device makes (two exFAT partitions), made by fatimage.
TEST_F(CardImage, WritesOntoTheDevicesExfatLayout) {
    std::string output;
    ASSERT_EQ(run(std::string(FATIMAGE_EXE) + " card " + quoted(card) + " 300", &output), 0) << output;
    ASSERT_EQ(builder("--out " + quoted(dir / "folder") + " " + package_arguments(), &output), 0) << output;
    ASSERT_EQ(builder("--card " + quoted(card) + " " + package_arguments(), &output), 0) << output;

    ASSERT_EQ(run("fsck.exfat -n " + quoted(extract(2)), &output), 0) << output;
    ASSERT_EQ(run("fsck.exfat -n " + quoted(extract(1)), &output), 0) << output;
    for(const auto& [name, summary] : tree(dir / "folder")) {
        const fs::path copy = dir / "copy";
        ASSERT_EQ(
            run(std::string(FATIMAGE_EXE) + " -p 2 get " + quoted(card) + " '/" + name + "' " + quoted(copy), &output),
            0)
            << name << ": " << output;
        EXPECT_EQ(read_file(copy), read_file(dir / "folder" / name)) << name;
    }
    ASSERT_EQ(builder("--check " + quoted(card), &output), 0) << output;
    // The card holds no resources of an earlier install: the device warns, and goes on.
    EXPECT_EQ(output, "[W][UpdateTask] No existing manifest\npackage OK\n");
}

// A second package of the same name replaces the first one's files and leaves the rest; a
// package of another name takes over the pointer. The folder output, written the same way,
// is the reference.
TEST_F(CardImage, ReplacesAnEarlierPackage) {
    make_fat_card();
    std::string output;
    const std::string in = (dir / "in").string();
    const std::string second = "--stage " + in + "/v2/stage.bin --element 0x08000000:" + in + "/data.bin --package fw1";
    const std::string third = "--stage " + in + "/v2/stage.bin --package fw2 --name third";
    for(const std::string& arguments : {package_arguments(), second, third}) {
        ASSERT_EQ(builder("--out " + quoted(dir / "folder") + " " + arguments, &output), 0) << output;
        ASSERT_EQ(builder("--card " + quoted(card) + " " + arguments, &output), 0) << output;
    }

    const fs::path from_card = copy_out_with_mtools();
    EXPECT_EQ(tree(from_card), tree(dir / "folder"));
    EXPECT_EQ(read_file(from_card / "update/fw1/stage.bin"), read_file(dir / "in/v2/stage.bin"));
    EXPECT_EQ(read_file(from_card / "update/fw1/res.tar"), read_file(dir / "in/res.tar"));
    EXPECT_TRUE(fs::exists(from_card / "update/fw2/manifest.json"));
    const std::vector<uint8_t> pointer = read_file(from_card / ".sys_update.txt");
    EXPECT_EQ(std::string(pointer.begin(), pointer.end()), "/ext/update/fw2/manifest.json");

    ASSERT_EQ(run("fsck.fat -n " + quoted(extract(2)), &output), 0) << output;
    ASSERT_EQ(builder("--check " + quoted(card), &output), 0) << output;
}

// A card on which the device would not mount "/ext" is refused by the writer, and the
// checker's device cannot read the package from it; the card keeps every byte.
TEST_F(CardImage, RefusesACardTheDeviceWouldNotMount) {
    struct Case {
        const char* name;
        std::string make; // shell command that makes the image; "" for none
        const char* message;
        const char* device = "Manifest pointer error #[1-14]"; // what the check's device says
    };
    const std::string image = quoted(card);
    const std::string table = "printf 'start=2048, size=16384, type=6\\nstart=18432, type=c\\n' | sfdisk -q " + image;
    const Case cases[] = {
        {"no image", "", "cannot open the card image", "cannot read the card image"},
        {"part of a sector", "head -c 1000 /dev/zero > " + image, "cannot open the card image", "the device"},
        {"blank", "truncate -s 64M " + image, "partition 1 (the backup volume): no FAT or exFAT volume there"},
        {"one volume without a partition table", "truncate -s 64M " + image + " && mkfs.fat -F 32 -s 1 " + image,
         "partition 1 (the backup volume)"},
        {"/ext not formatted",
         "truncate -s 64M " + image + " && " + table + " && mkfs.fat -s 1 --offset 2048 " + image + " 8192",
         "partition 2 (/ext): no FAT or exFAT volume there"},
        {"backup volume too big",
         "truncate -s 600M " + image +
             " && printf 'start=2048, size=1105920, type=c\\nstart=1107968, type=c\\n' | sfdisk -q " + image +
             " && mkfs.fat -F 32 --offset 2048 " + image + " 552960 && mkfs.fat -F 32 -s 1 --offset 1107968 " + image,
         "more than the device accepts"},
        // An exFAT volume in the second GPT partition, made by mkfs.exfat.
        {"GPT partition table",
         "truncate -s 400M " + image + " && printf 'label: gpt\\n,256MiB\\n,\\n' | sfdisk -q " + image + " && rm -f " +
             quoted(dir / "part.img") + " && truncate -s 64M " + quoted(dir / "part.img") + " && mkfs.exfat " +
             quoted(dir / "part.img") + " >/dev/null && dd if=" + quoted(dir / "part.img") + " of=" + image +
             " bs=512 seek=526336 conv=notrunc status=none",
         "the card has a GPT partition table; the device needs the MBR layout",
         "[E][StorageExt] Card has a GPT partition table: the MBR layout is needed"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(card);
        std::string output;
        const fs::path copy = dir / "copy.img";
        if(!c.make.empty()) {
            ASSERT_EQ(run(c.make, &output), 0) << output;
            ASSERT_EQ(run("cp --sparse=always " + image + " " + quoted(copy)), 0);
        }

        EXPECT_EQ(builder("--card " + image + " " + package_arguments(), &output), 2);
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        EXPECT_EQ(builder("--check " + image, &output), 1);
        EXPECT_NE(output.find(c.device), std::string::npos) << output;
        if(!c.make.empty()) {
            EXPECT_EQ(run("cmp " + image + " " + quoted(copy)), 0);
        }
    }
}

TEST_F(CardImage, CheckNamesTheFaultOnTheCard) {
    struct Case {
        const char* name;
        const char* command; // mtools command and its arguments; IN stands for the input folder
        const char* arguments;
        const char* problem;
    };
    const Case cases[] = {
        {"stage changed", "mcopy", "-o IN/v2/stage.bin ::/update/fw1/stage.bin",
         "[E][Updater] Stage /ext/update/fw1/stage.bin CRC mismatch"},
        {"DFU file removed", "mdel", "::/update/fw1/firmware.dfu",
         "[E][UpdWorker] Missing package file: /ext/update/fw1/firmware.dfu"},
        {"resources removed", "mdel", "::/update/fw1/res.tar",
         "[E][UpdWorker] Missing package file: /ext/update/fw1/res.tar"},
        {"pointer to another package", "mcopy", "-o IN/pointer.txt ::/.sys_update.txt",
         "[E][Updater] Failed to open manifest '/ext/update/fw2/manifest.json'"},
        {"no pointer", "mdel", "::/.sys_update.txt", "[E][Updater] Ptr open failed: /ext/.sys_update.txt"},
    };
    write_text(dir / "in/pointer.txt", "/ext/update/fw2/manifest.json");
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_fat_card();
        std::string output;
        ASSERT_EQ(builder("--card " + quoted(card) + " " + package_arguments(), &output), 0) << output;
        std::string arguments = c.arguments;
        if(const size_t at = arguments.find("IN"); at != std::string::npos)
            arguments.replace(at, 2, (dir / "in").string());
        ASSERT_EQ(mtools(c.command, arguments, &output), 0) << output;

        EXPECT_EQ(builder("--check " + quoted(card), &output), 1);
        EXPECT_NE(output.find(c.problem), std::string::npos) << output;
    }
}
