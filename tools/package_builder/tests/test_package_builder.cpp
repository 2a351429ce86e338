/*
 * Tests the package builder's library and command line, mostly against outside tools. The DfuSe
 * file is checked at hand-computed offsets, against a Python reference writer, and against
 * dfu-suffix. The folder package written by the command line is read back through Python's json
 * and zlib, and refused arguments must give exit status 2. `--check` runs the device's own checks
 * on a folder package that write_package made and a lambda then spoiled: status 0 with "package
 * OK" on success, status 1 with the device's status line on refusal. Each test gets a scratch
 * folder from SetUp.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dfuse.hpp"
#include "package.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace package_builder;

namespace {

// Prints zlib.crc32 of the file as an unsigned decimal and returns the text before the first line
// end, so the trailing newline of print is dropped.
std::string python_crc32(const fs::path& file) {
    std::string out;
    run("python3 -c \"import zlib,sys; print(zlib.crc32(open(sys.argv[1],'rb').read()))\" " + file.string(), &out);
    return out.substr(0, out.find('\n'));
}

class PackageBuilder : public testing::Test {
protected:
    // A failed test's folder stays for a look at its files.
    void TearDown() override {
        if(!HasFailure()) fs::remove_all(dir);
    }

    void SetUp() override {
        dir = scratch_folder("package_builder_");
        fs::create_directories(dir / "in");
        write_file(dir / "in/app.bin", bytes(10000, 1));
        write_file(dir / "in/data.bin", bytes(300, 2));
        write_file(dir / "in/stage.bin", bytes(4097, 3));
    }

    // One target named "Internal Flash" with app.bin's 10000 bytes at 0x08002000 and data.bin's
    // 300 bytes at 0x08100000. The command-line test passes the same two --element pairs, so this
    // also serves as its reference for firmware.dfu.
    std::vector<DfuTarget> two_elements() const {
        DfuTarget target;
        target.name = "Internal Flash";
        target.elements = {{0x08002000u, read_file(dir / "in/app.bin")}, {0x08100000u, read_file(dir / "in/data.bin")}};
        return {target};
    }

    fs::path dir;
};

} // namespace

TEST_F(PackageBuilder, DfuseLayout) {
    const std::vector<uint8_t> file = dfuse_build(two_elements(), DfuIds{0x1234, 0x5678, 0x9ABC});
    // 11-byte file prefix, 274-byte target prefix, an 8-byte header (address, size) before each
    // element's data, and a 16-byte suffix: 11+274+8+10000+8+300+16 = 10617.
    ASSERT_EQ(file.size(), 11u + 274 + 8 + 10000 + 8 + 300 + 16);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 5), "DfuSe");
    EXPECT_EQ(file[5], 1);
    // The size at offset 6 counts the prefix, target and elements but not the suffix, i.e. 10601;
    // file[10] is the target count.
    EXPECT_EQ(read_le32(file, 6), file.size() - 16);
    EXPECT_EQ(file[10], 1);
    EXPECT_EQ(std::string(file.begin() + 11, file.begin() + 17), "Target");
    // The target prefix starts at 11 with "Target"; its data size is at 11+266 = 277 and its
    // element count at 281. The first element's header is at 11+274 = 285, and the second's at
    // 285+8+10000 = 10293, which is 293+10000.
    EXPECT_EQ(read_le32(file, 11 + 266), 8u + 10000 + 8 + 300);
    EXPECT_EQ(read_le32(file, 11 + 270), 2u);
    EXPECT_EQ(read_le32(file, 285), 0x08002000u);
    EXPECT_EQ(read_le32(file, 289), 10000u);
    EXPECT_EQ(read_le32(file, 293 + 10000), 0x08100000u);
    const size_t suffix = file.size() - 16;
    // The suffix holds device, product and vendor as little-endian 16-bit values in that order,
    // then DFU version 0x011A; byte 11 is the suffix length, 16. So DfuIds lists vendor, product
    // and device.
    EXPECT_EQ(read_le16(file, suffix), 0x9ABC);
    EXPECT_EQ(read_le16(file, suffix + 2), 0x5678);
    EXPECT_EQ(read_le16(file, suffix + 4), 0x1234);
    EXPECT_EQ(read_le16(file, suffix + 6), 0x011A);
    EXPECT_EQ(file[suffix + 11], 16);
    // The whole-file rule, by this tool's CRC and by python's.
    EXPECT_EQ(crc32(0, file), 0xFFFFFFFFu);
    write_file(dir / "out.dfu", file);
    // Python prints the same whole-file CRC, 0xFFFFFFFF, as the unsigned decimal 4294967295.
    EXPECT_EQ(python_crc32(dir / "out.dfu"), "4294967295");
}

// The same inputs through an independent writer give the same bytes.
TEST_F(PackageBuilder, MatchesThePythonGenerator) {
    // The bytes can only match if DfuIds{} yields the identifiers given to the script: vendor
    // 0x0483, product 0xDF11, device 0xFFFF.
    write_file(dir / "ours.dfu", dfuse_build(two_elements(), DfuIds{}));
    ASSERT_EQ(run(std::string("python3 ") + DFUSE_REFERENCE_PY + " " + (dir / "theirs.dfu").string() +
                  " 0x0483 0xDF11 0xFFFF 'Internal Flash' 0x08002000:" + (dir / "in/app.bin").string() +
                  " 0x08100000:" + (dir / "in/data.bin").string()),
              0);
    EXPECT_EQ(read_file(dir / "ours.dfu"), read_file(dir / "theirs.dfu"));
}

// dfu-util's suffix tool writes the same suffix (identifiers, order, CRC) and accepts ours.
TEST_F(PackageBuilder, SuffixMatchesDfuSuffix) {
    const std::vector<uint8_t> ours = dfuse_build(two_elements(), DfuIds{0x0483, 0xDF11, 0x2200});
    write_file(dir / "ours.dfu", ours);
    // bare.dfu is our file without its 16-byte suffix. dfu-suffix -a then appends its own suffix
    // from the same identifiers and DFU version, and the result must equal ours byte for byte, CRC
    // included.
    write_file(dir / "bare.dfu", std::vector<uint8_t>(ours.begin(), ours.end() - 16));
    std::string output;
    ASSERT_EQ(run("dfu-suffix -v 0483 -p df11 -d 2200 -S 011a -a " + (dir / "bare.dfu").string(), &output), 0)
        << output;
    EXPECT_EQ(read_file(dir / "bare.dfu"), ours);

    // -c reads our suffix back, so dfu-suffix must parse what we wrote and print the three
    // identifiers.
    ASSERT_EQ(run("dfu-suffix -c " + (dir / "ours.dfu").string(), &output), 0) << output;
    EXPECT_NE(output.find("Vendor ID:\t0x0483"), std::string::npos) << output;
    EXPECT_NE(output.find("Product ID:\t0xDF11"), std::string::npos) << output;
    EXPECT_NE(output.find("BCD device:\t0x2200"), std::string::npos) << output;
}

TEST_F(PackageBuilder, CommandLineWritesTheWholePackage) {
    std::string output;
    // data.bin is used both as an element and as the resources. The quoted name checks that JSON
    // escaping survives a round trip, and --target 9 replaces the default target.
    ASSERT_EQ(run(std::string(PACKAGE_BUILDER_EXE) + " --out " + (dir / "card").string() + " --stage " +
                      (dir / "in/stage.bin").string() + " --element 0x08002000:" + (dir / "in/app.bin").string() +
                      " --element 0x08100000:" + (dir / "in/data.bin").string() +
                      " --package fw1 --target 9 --name 'Test \"pkg\"' --resources " + (dir / "in/data.bin").string(),
                  &output),
              0)
        << output;
    const fs::path folder = dir / "card/update/fw1";
    const std::vector<uint8_t> pointer = read_file(dir / "card/.sys_update.txt");
    EXPECT_EQ(std::string(pointer.begin(), pointer.end()), "/ext/update/fw1/manifest.json");
    // The command line was given no identifiers, so the DFU file must equal a library build with
    // DfuIds{}.
    EXPECT_EQ(read_file(folder / "firmware.dfu"), dfuse_build(two_elements(), DfuIds{}));
    EXPECT_EQ(read_file(folder / "stage.bin"), read_file(dir / "in/stage.bin"));
    EXPECT_EQ(read_file(folder / "data.bin"), read_file(dir / "in/data.bin"));

    // The manifest as another JSON reader sees it, with the stage file's CRC by zlib.
    ASSERT_EQ(
        run("python3 -c \"import json,sys,zlib; m=json.load(open(sys.argv[1])); "
            "print(m['version'], m['target'], m['updater_stage_crc32'] == zlib.crc32(open(sys.argv[2],'rb').read()), "
            "m['updater_stage'], m['updater_dfu'], m['updater_resources'], repr(m['updater_sil_fw']), "
            "repr(m['updater_sil_radio_fw']), m['update_name'])\" " +
                (folder / "manifest.json").string() + " " + (dir / "in/stage.bin").string(),
            &output),
        0)
        << output;
    // Expected: version 1, target 9, a stage CRC equal to zlib's, the file names inside the
    // package folder, the resources keeping their input name, both sil entries as empty strings,
    // and the name with its quotes restored.
    EXPECT_EQ(output, "1 9 True stage.bin firmware.dfu data.bin '' '' Test \"pkg\"\n");
}

TEST_F(PackageBuilder, RefusesWhatWouldBreakThePackage) {
    struct Case {
        const char* arguments;
        const char* message;
    };
    const std::string in = (dir / "in").string();
    // Each case is appended to "--out <dir>/card", so the empty case lacks --stage. 256 is refused
    // as a --target value while 9 is accepted. The last case names two inputs with the same file
    // name, which would collide in the package folder.
    const Case cases[] = {
        {"", "--stage and one of --out and --card are required"},
        {" --stage IN/stage.bin --element 0x08000000", "--element wants ADDRESS:FILE"},
        {" --stage IN/missing.bin", "cannot read"},
        {" --stage IN/stage.bin --target 256", "bad number"},
        {" --stage IN/stage.bin --resources IN/stage.bin", "two package files are named stage.bin"},
    };
    for(const Case& c : cases) {
        std::string arguments = c.arguments;
        // Replaces every occurrence of IN with the input folder, searching again from the start
        // after each replacement.
        for(size_t at; (at = arguments.find("IN")) != std::string::npos;) arguments.replace(at, 2, in);
        std::string output;
        // Status 2 is how the builder refuses arguments, as distinct from the checker's 1.
        EXPECT_EQ(run(std::string(PACKAGE_BUILDER_EXE) + " --out " + (dir / "card").string() + arguments, &output), 2)
            << c.arguments;
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
    }
}

namespace {

// A package made by the library, then spoiled by `spoil`; what `--check` prints about it (the
// device's verdict) and its exit status.
struct Checked {
    int status;
    std::string output;
};

// Only the stage and DFU targets are set, so every other field keeps its default. The default
// package name puts the files in update/pkg, and the pointer file is two folders up from there.
// The card folder is removed first so that no file from an earlier case survives into this one.
Checked spoiled(const fs::path& dir, const std::vector<DfuTarget>& targets,
                const std::function<void(const fs::path& folder)>& spoil) {
    PackageSpec spec;
    spec.stage = dir / "in/stage.bin";
    spec.dfu_targets = targets;
    fs::remove_all(dir / "card");
    FolderVolume card(dir / "card");
    write_package(spec, card);
    spoil(dir / "card/update/pkg");
    Checked checked;
    checked.status = run(std::string(PACKAGE_BUILDER_EXE) + " --check " + (dir / "card").string(), &checked.output);
    return checked;
}

// Replaces only the first occurrence; `from` must occur in the file.
void replace_in(const fs::path& file, const std::string& from, const std::string& to) {
    std::vector<uint8_t> bytes = read_file(file);
    std::string text(bytes.begin(), bytes.end());
    text.replace(text.find(from), from.size(), to);
    write_text(file, text);
}

// A single element of `size` bytes, all 5, at `address`, in a target whose name is left at its
// default.
DfuTarget one_element(uint32_t address, size_t size) {
    DfuTarget target;
    target.elements = {{address, bytes(size, 5)}};
    return target;
}

} // namespace

TEST_F(PackageBuilder, CheckerAcceptsWhatTheBuilderWrites) {
    // Page 255 at 0x081FE000 with 8192 bytes implies 8 KiB pages: 0x1FE000 / 0x2000 = 255, and the
    // element ends at 0x08200000. The default manifest target is 7, and 263 = 256 + 7.
    const std::function<void(const fs::path&)> unchanged = [](const fs::path&) {};
    const struct {
        const char* name;
        std::vector<DfuTarget> targets;
        std::function<void(const fs::path&)> spoil;
    } cases[] = {
        {"two elements", two_elements(), unchanged},
        // An element that ends exactly with page 255, the last one the flash driver can name.
        {"last addressable page", {one_element(0x081FE000u, 8192)}, unchanged},
        // The card's file names end at a control character and lose trailing spaces and dots:
        // a pointer file with a line end still leads the device to the manifest.
        {"pointer with a line end", two_elements(),
         [](const fs::path& folder) { replace_in(folder / "../../.sys_update.txt", ".json", ".json . \r\n"); }},
        // The device keeps the low byte of the target number: 263 is target 7.
        {"target 263", two_elements(),
         [](const fs::path& folder) { replace_in(folder / "manifest.json", "\"target\": 7", "\"target\": 263"); }},
    };
    // Each case rebuilds the package from scratch through spoiled, so the spoils never accumulate.
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Checked checked = spoiled(dir, c.targets, c.spoil);
        EXPECT_EQ(checked.status, 0);
        EXPECT_EQ(checked.output, "package OK\n");
    }
    // An element past the flash is skipped by the device with a warning; the run succeeds.
    const Checked outside = spoiled(dir, {one_element(0x08400000u, 100)}, unchanged);
    EXPECT_EQ(outside.status, 0) << outside.output;
    EXPECT_NE(outside.output.find("[W][DfuFile] Update task address callback failed for element at 0x08400000, "
                                  "size 100, skipping\npackage OK\n"),
              std::string::npos)
        << outside.output;
}

TEST_F(PackageBuilder, CheckerFindsWhatTheDeviceRefuses) {
    struct Case {
        const char* name;
        std::vector<DfuTarget> targets;
        std::function<void(const fs::path&)> spoil;
        const char* status; // the device's status, its line break as a space
    };
    const std::function<void(const fs::path&)> unchanged = [](const fs::path&) {};
    // 0x08001000 is 4 KiB into page 0, so it does not start a page, and 0x08200000 is page 256,
    // one past the last. Renaming the keys ("Version", "TARGET") removes the fields the device
    // looks for. The oversized-manifest case puts 65536 spaces after the opening brace.
    const std::vector<Case> cases = {
        {"flipped byte", two_elements(),
         [](const fs::path& folder) {
             std::vector<uint8_t> file = read_file(folder / "firmware.dfu");
             // Offset 400 lies inside the first element's data, which starts at 293, so no header
             // changes and only the file CRC can catch the flip.
             file[400] ^= 1;
             write_file(folder / "firmware.dfu", file);
         },
         "DFU file CRC mismatch #[2-100]"},
        {"misaligned", {one_element(0x08001000u, 100)}, unchanged, "Flash write error #[3-0]"},
        {"beyond page 255", {one_element(0x08200000u, 100)}, unchanged, "Flash write error #[3-0]"},
        {"version 2", two_elements(),
         [](const fs::path& folder) { replace_in(folder / "manifest.json", "\"version\": 1", "\"version\": 2"); },
         "Wrong package version #[1-31]"},
        {"version as text", two_elements(),
         [](const fs::path& folder) { replace_in(folder / "manifest.json", "\"version\": 1", "\"Version\": \"1\""); },
         "Wrong package version #[1-31]"},
        {"other target", two_elements(),
         [](const fs::path& folder) { replace_in(folder / "manifest.json", "\"target\": 7", "\"TARGET\": 8"); },
         "HW Target mismatch #[1-41]"},
        {"stage changed", two_elements(),
         [](const fs::path& folder) {
             std::vector<uint8_t> stage = read_file(folder / "stage.bin");
             stage[0] ^= 0x80;
             write_file(folder / "stage.bin", stage);
         },
         "Manifest load error #[1-24]"},
        {"stage missing", two_elements(), [](const fs::path& folder) { fs::remove(folder / "stage.bin"); },
         "Manifest load error #[1-23]"},
        {"cut manifest", two_elements(),
         [](const fs::path& folder) { replace_in(folder / "manifest.json", "\"updater_dfu\"", ""); },
         "Manifest load error #[1-22]"},
        {"pointer elsewhere", two_elements(),
         [](const fs::path& folder) { write_text(folder / "../../.sys_update.txt", "/ext/x"); },
         "Manifest load error #[1-21]"},
        {"pointer cut by a line break", two_elements(),
         [](const fs::path& folder) { replace_in(folder / "../../.sys_update.txt", "/pkg", "\n/pkg"); },
         "Manifest load error #[1-21]"},
        {"pointer off /ext", two_elements(),
         [](const fs::path& folder) { write_text(folder / "../../.sys_update.txt", "/bkp/x"); },
         "Manifest load error #[1-21]"},
        {"manifest over 64 KiB", two_elements(),
         [](const fs::path& folder) { replace_in(folder / "manifest.json", "{", "{" + std::string(64 * 1024, ' ')); },
         "Manifest load error #[1-22]"},
        {"empty manifest", two_elements(), [](const fs::path& folder) { write_file(folder / "manifest.json", {}); },
         "Manifest load error #[1-22]"},
        {"target beyond a byte", two_elements(),
         [](const fs::path& folder) {
             // 4294967296 is 2^32, whose low byte is 0 rather than 7, so this is a mismatch,
             // unlike the accepted 263.
             replace_in(folder / "manifest.json", "\"target\": 7", "\"target\": 4294967296");
         },
         "HW Target mismatch #[1-41]"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Checked checked = spoiled(dir, c.targets, c.spoil);
        EXPECT_EQ(checked.status, 1);
        EXPECT_NE(checked.output.find(std::string("the device refuses the package: ") + c.status + "\n"),
                  std::string::npos)
            << checked.output;
    }
}

// The default target matches the checker's device (7) and passes. --target 3 makes the device
// print its error line before the refusal, with status 1.
TEST_F(PackageBuilder, CheckFromTheCommandLine) {
    std::string output;
    const std::string tool = PACKAGE_BUILDER_EXE;
    ASSERT_EQ(run(tool + " --out " + (dir / "card").string() + " --stage " + (dir / "in/stage.bin").string() +
                  " --element 0x08000000:" + (dir / "in/app.bin").string()),
              0);
    EXPECT_EQ(run(tool + " --check " + (dir / "card").string(), &output), 0);
    EXPECT_EQ(output, "package OK\n");
    // A package for another board: the device's error line, then its verdict.
    ASSERT_EQ(
        run(tool + " --out " + (dir / "card").string() + " --stage " + (dir / "in/stage.bin").string() + " --target 3"),
        0);
    EXPECT_EQ(run(tool + " --check " + (dir / "card").string(), &output), 1);
    EXPECT_EQ(output, "[E][Updater] Target mismatch: manifest for '3', device is '7'\n"
                      "the device refuses the package: HW Target mismatch #[1-41]\n");
}
