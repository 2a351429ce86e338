// The firmware file reader over the storage service and the simulated card.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <crc32_calc.h>
#include <dfu_file.h>
#include <flash/vesk_hal_flash.h>

#include "storage_world.hpp"
#include "vesk_sim_flash.h"

using storage_test::run_command;
using storage_test::StorageWorld;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBase = 0x08000000;
constexpr uint32_t kPage = 8192;

struct Element {
    uint32_t address;
    uint32_t size;
};
using Target = std::vector<Element>;

// The data of the `index`-th element of a file, as make_dfu.py writes it.
Bytes element_data(size_t index, uint32_t size) {
    Bytes data(size);
    for(uint32_t i = 0; i < size; i++) data[i] = static_cast<uint8_t>(i * 7 + index * 13 + (i >> 8));
    return data;
}

std::string hex(uint32_t value) {
    char text[16];
    snprintf(text, sizeof(text), "0x%08X", value);
    return text;
}

struct Block {
    int page;
    Bytes data;
    bool operator==(const Block&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Block& block) {
    return out << "page " << block.page << " (" << block.data.size() << " bytes)";
}

// What the reader did with one file.
struct ReaderRun {
    bool crc_ok = false;
    std::vector<int> crc_progress;
    uint8_t targets = 0;
    bool walked = false;
    std::vector<Block> blocks;
    std::vector<int> progress;
};

// The callbacks' record (task_cb has no context; each test case runs in its own process).
ReaderRun* g_run = nullptr;
int g_refuse_page = -1;

bool record_block(uint8_t page, const uint8_t* data, uint16_t length) {
    if(page == g_refuse_page) return false;
    g_run->blocks.push_back({page, Bytes(data, data + length)});
    return true;
}

void record_progress(uint8_t percentage, void* context) {
    static_cast<std::vector<int>*>(context)->push_back(percentage);
}

bool within_flash(uint32_t address) {
    return address >= vesk_hal_flash_get_base() && address < vesk_hal_flash_get_free_end_address();
}

// The blocks an accepted element hands over: a page-sized block from each page start.
void expect_element_blocks(std::vector<Block>& blocks, size_t index, const Element& element) {
    const Bytes data = element_data(index, element.size);
    for(uint32_t done = 0; done < element.size; done += kPage) {
        const uint32_t count = std::min(kPage, element.size - done);
        blocks.push_back({static_cast<int>((element.address - kBase + done) / kPage),
                          Bytes(data.begin() + done, data.begin() + done + count)});
    }
}

// Sets the suffix's checksum so the whole file passes the CRC rule again.
void reseal(Bytes& file) {
    const uint32_t crc = crc32_calc_buffer(0, file.data(), file.size() - 4) ^ 0xFFFFFFFFu;
    for(int i = 0; i < 4; i++) file[file.size() - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
}

class DfuFile : public StorageWorld {
protected:
    std::string spec(const std::vector<Target>& targets) {
        std::string args;
        for(const Target& target : targets) {
            std::string items;
            for(const Element& e : target)
                items += (items.empty() ? "" : ",") + hex(e.address) + ":" + std::to_string(e.size);
            args += " " + (items.empty() ? std::string("-") : items);
        }
        return args;
    }

    Bytes host_bytes(const std::string& file) {
        const std::string text = storage_test::read_host_file(file);
        return Bytes(text.begin(), text.end());
    }

    Bytes run_ok(const std::string& command) {
        const storage_test::CommandResult result = run_command(command);
        EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
        return {};
    }

    // Written by the python writer, suffix included.
    Bytes python_file(const std::vector<Target>& targets) {
        const std::string out = path("python.dfu");
        run_ok(std::string("python3 ") + MAKE_DFU + " " + out + spec(targets));
        return host_bytes(out);
    }

    // The python writer's body, suffix and checksum by dfu-suffix.
    Bytes dfu_suffix_file(const std::vector<Target>& targets) {
        const std::string out = path("suffixed.dfu");
        run_ok(std::string("python3 ") + MAKE_DFU + " " + out + " --no-suffix" + spec(targets));
        run_ok("dfu-suffix -v 0483 -p df11 -d ffff -S 0x011a -a " + out);
        return host_bytes(out);
    }

    // The package builder's firmware file of one target.
    Bytes package_file(const Target& target) {
        const std::string stage = path("stage.bin");
        std::ofstream(stage) << "stage";
        std::string elements;
        for(size_t i = 0; i < target.size(); i++) {
            const std::string raw = path("element" + std::to_string(i) + ".bin");
            const Bytes data = element_data(i, target[i].size);
            std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
            elements += " --element " + hex(target[i].address) + ":" + raw;
        }
        run_ok(std::string(PACKAGE_BUILDER_TOOL) + " --out " + path("pkg") + " --stage " + stage + elements);
        return host_bytes(path("pkg/update/pkg/firmware.dfu"));
    }

    // Each file in turn on the card, checked and walked like the update task does.
    std::vector<ReaderRun> read_files(const std::vector<Bytes>& files, std::function<void()> before_crc = {},
                                      DfuPageTaskProgressCb crc_cb = record_progress) {
        std::vector<ReaderRun> runs(files.size());
        in_app([&](Storage* storage) {
            for(size_t i = 0; i < files.size(); i++) {
                ReaderRun& run = runs[i];
                g_run = &run;
                File* file = storage_file_alloc(storage);
                ASSERT_TRUE(storage_file_open(file, "/ext/fw.dfu", FSAM_WRITE, FSOM_CREATE_ALWAYS));
                ASSERT_EQ(storage_file_write(file, files[i].data(), files[i].size()), files[i].size());
                storage_file_close(file);
                ASSERT_TRUE(storage_file_open(file, "/ext/fw.dfu", FSAM_READ, FSOM_OPEN_EXISTING));
                if(before_crc) before_crc();
                run.crc_ok = dfu_file_validate_crc(file, crc_cb, &run.crc_progress);
                vesk::sim::sdmmc::faults().data_timeouts = 0;
                run.targets = dfu_file_validate_headers(file, &device_dfu_params);
                const DfuUpdateTask task = {record_block, record_progress, within_flash, &run.progress};
                if(run.targets) run.walked = dfu_file_process_targets(&task, file, run.targets);
                storage_file_close(file);
                storage_file_free(file);
            }
        });
        return runs;
    }
};

// The same firmware from three writers: the checksum rule and the suffix order agree with
// dfu-suffix; the walk hands over each page start, a 10000-byte element in two blocks.
TEST_F(DfuFile, ValidFilesWalkTheirPages) {
    const Target target = {{kBase, 10000}, {kBase + 3 * kPage, kPage}, {kBase + 5 * kPage, 1}};
    std::vector<Block> expected;
    for(size_t i = 0; i < target.size(); i++) expect_element_blocks(expected, i, target[i]);
    const std::vector<int> progress = {0, 81, 100, 0, 100, 0, 100};

    make_card();
    const std::vector<Bytes> files = {python_file({target}), dfu_suffix_file({target}), package_file(target),
                                      python_file({{target[0]}, {}, {target[1], target[2]}})};
    EXPECT_EQ(files[0], files[1]);
    boot();
    const std::vector<ReaderRun> runs = read_files(files);
    const std::vector<int> targets = {1, 1, 1, 3};
    for(size_t i = 0; i < runs.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(runs[i].crc_ok);
        EXPECT_EQ(runs[i].crc_progress.back(), 100);
        EXPECT_EQ(runs[i].targets, targets[i]);
        EXPECT_TRUE(runs[i].walked);
        EXPECT_EQ(runs[i].blocks, expected);
        EXPECT_EQ(runs[i].progress, progress);
    }
}

// Each prefix and suffix rule broken in an otherwise sound file (checksum resealed): no targets,
// and an Error line that names the field with the expected and the found value.
TEST_F(DfuFile, HeaderRules) {
    struct Case {
        const char* name;
        size_t offset; // of the byte to set, from the start or from the suffix's start
        bool from_end;
        uint8_t value;
        uint8_t expected_targets;
        int size_delta = 0; // instead of a byte: the declared image size moved by this
    };
    const std::vector<Case> cases = {
        {"sound file", 0, false, 'D', 1},
        {"signature: expected 44 66 75 53 65, got 44 66 75 53 66", 4, false, 'f', 0},
        {"bVersion: expected 0x1, got 0x2", 5, false, 2, 0},
        {"DFUImageSize: expected 0x189, got 0x18A", 0, false, 0, 0, +1},
        {"DFUImageSize: expected 0x189, got 0x188", 0, false, 0, 0, -1},
        {"bTargets: 0", 10, false, 0, 0},
        {"bLength: expected 0x10, got 0xF", 11, true, 15, 0},
        {"bcdDFU: expected 0x11A, got 0x100", 6, true, 0x00, 0},
        {"bcdDFU: expected 0x11A, got 0x21A", 7, true, 0x02, 0},
        {"idVendor: expected 0x483, got 0x484", 4, true, 0x84, 0},
        {"idProduct: expected 0xDF11, got 0xDF12", 2, true, 0x12, 0},
        {"bcdDevice: expected 0xFFFF, got 0xFFFE", 0, true, 0xFE, 0},
    };
    make_card();
    const Bytes sound = python_file({{{kBase, 100}}});
    std::vector<Bytes> files;
    for(const Case& c : cases) {
        Bytes file = sound;
        if(c.size_delta) {
            const uint32_t size = static_cast<uint32_t>(file.size() - 16 + c.size_delta);
            for(int i = 0; i < 4; i++) file[6 + i] = static_cast<uint8_t>(size >> (8 * i));
        } else {
            file[c.from_end ? file.size() - 16 + c.offset : c.offset] = c.value;
        }
        reseal(file);
        files.push_back(file);
    }
    // Too short to hold a prefix and a suffix, though its declared size would fit.
    Bytes tiny = {'D', 'f', 'u', 'S', 'e', 1, 0xFB, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0, 0};
    tiny.insert(tiny.end(), sound.end() - 16, sound.end());
    tiny.resize(11 + 16 - 1);
    files.push_back(tiny);
    boot();
    const std::vector<ReaderRun> runs = read_files(files);
    const std::string log = world.log();
    for(size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(runs[i].crc_ok);
        EXPECT_EQ(runs[i].targets, cases[i].expected_targets);
        if(cases[i].expected_targets == 0) {
            EXPECT_NE(log.find(std::string("[E][DfuFile] \033[0mDFU header field ") + cases[i].name + "\r\n"),
                      std::string::npos)
                << log;
        }
    }
    EXPECT_EQ(runs.back().targets, 0);
    EXPECT_NE(log.find("DFU file of 26 bytes cannot hold a prefix and a suffix"), std::string::npos);
}

// A complete read with a wrong checksum ends at 100 whatever the file's size (a read that
// stops part-way ends within 2 to 97, below).
TEST_F(DfuFile, ChecksumMismatch) {
    make_card();
    Bytes small = python_file({{{kBase, 100}}});
    Bytes large = python_file({{{kBase, 20000}}});
    Bytes small_flipped = small;
    small_flipped[11 + 274 + 8 + 50] ^= 0x01;
    Bytes large_flipped = large;
    large_flipped[11 + 274 + 8 + 15000] ^= 0x80;
    boot();

    const std::vector<ReaderRun> mismatch = read_files({small_flipped, large_flipped});
    for(size_t i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(mismatch[i].crc_ok);
        EXPECT_EQ(mismatch[i].crc_progress.back(), 100);
    }
    EXPECT_EQ(mismatch[1].crc_progress.front(), 2);
}

// The layout must end before the suffix: an element whose data reaches into it, a target or an
// element header that the file announces but does not hold. The header check fails before any
// block is handed over.
TEST_F(DfuFile, LayoutReachingIntoTheSuffix) {
    make_card();
    const Bytes sound = python_file({{{kBase, 100}}});
    const size_t size_field = 11 + 274 + 4;
    Bytes into_suffix = sound;
    into_suffix[size_field] = 100 + 8; // the last 8 data bytes would be the suffix's ids
    reseal(into_suffix);
    Bytes one_byte_in = sound;
    one_byte_in[size_field] = 101;
    reseal(one_byte_in);
    Bytes missing_target = sound;
    missing_target[10] = 2;
    reseal(missing_target);
    Bytes missing_element = sound;
    missing_element[11 + 270] = 2;
    reseal(missing_element);
    boot();
    const std::vector<ReaderRun> runs = read_files({into_suffix, one_byte_in, missing_target, missing_element});
    for(const ReaderRun& run : runs) {
        EXPECT_TRUE(run.crc_ok);
        EXPECT_EQ(run.targets, 0);
        EXPECT_TRUE(run.blocks.empty());
    }
    const std::string log = world.log();
    EXPECT_NE(log.find("DFU element at 0x08000000, size 108, reaches into the suffix"), std::string::npos) << log;
    EXPECT_NE(log.find("DFU element at 0x08000000, size 101, reaches into the suffix"), std::string::npos);
    EXPECT_NE(log.find("DFU target 1 does not end before the suffix"), std::string::npos);
    EXPECT_NE(log.find("DFU element 1 of target 0 does not end before the suffix"), std::string::npos);
}

// The card stops answering during the checksum pass: before the first block of a small file,
// after the tenth report of a large one. (The volume is not used again after such a fault.)
void reports_then_card_fails(uint8_t percentage, void* context) {
    auto* reports = static_cast<std::vector<int>*>(context);
    reports->push_back(percentage);
    if(reports->size() == 10) vesk::sim::sdmmc::faults().data_timeouts = vesk::sim::CardFaults::kForever;
}

TEST_F(DfuFile, SmallFileReadFailure) {
    make_card();
    const Bytes small = python_file({{{kBase, 100}}});
    boot();
    const std::vector<ReaderRun> runs =
        read_files({small}, [] { vesk::sim::sdmmc::faults().data_timeouts = vesk::sim::CardFaults::kForever; });
    EXPECT_FALSE(runs[0].crc_ok);
    EXPECT_EQ(runs[0].crc_progress, std::vector<int>{2}); // 1 would read "Failed to open DFU file"
}

TEST_F(DfuFile, LargeFileReadFailure) {
    make_card();
    const Bytes large = python_file({{{kBase, 20000}}});
    boot();
    const std::vector<ReaderRun> runs = read_files({large}, {}, reports_then_card_fails);
    EXPECT_FALSE(runs[0].crc_ok);
    ASSERT_GE(runs[0].crc_progress.size(), 10u);
    EXPECT_GE(runs[0].crc_progress.back(), 2);
    EXPECT_LE(runs[0].crc_progress.back(), 97);
}

// Element placement against a 4 MiB flash (512 pages, of which 8-bit numbers reach 256).
TEST_F(DfuFile, ElementPlacement) {
    constexpr uint32_t kEnd = kBase + 4096 * 1024;
    struct Case {
        const char* name;
        Target target;
        bool walked;
        std::vector<size_t> accepted; // elements whose blocks are handed over, in order
        std::vector<int> progress;
        int refuse_page = -1;
    };
    const std::vector<Case> cases = {
        {"one page in", {{kBase + kPage, 100}}, true, {0}, {0, 100}},
        {"half a page in", {{kBase + kPage / 2, 100}, {kBase, 10}}, false, {}, {0}},
        {"end beyond the flash", {{kEnd - kPage, kPage + 1}, {kBase, 10}}, true, {1}, {0, 100, 0, 100}},
        {"before the flash", {{kBase - kPage, 10}, {kBase, 10}}, true, {1}, {0, 100, 0, 100}},
        {"across page 256", {{kBase + 255 * kPage, 2 * kPage}}, false, {}, {0, 50}},
        {"at page 256", {{kBase + 256 * kPage, 10}}, false, {}, {0}},
        {"task refuses", {{kBase, 3 * kPage}}, false, {}, {0, 33}, 1},
    };
    make_card();
    std::vector<Bytes> files;
    for(const Case& c : cases) files.push_back(python_file({c.target}));
    boot();
    for(size_t i = 0; i < cases.size(); i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        g_refuse_page = c.refuse_page;
        const std::vector<ReaderRun> runs = read_files({files[i]});
        std::vector<Block> expected;
        for(size_t index : c.accepted) expect_element_blocks(expected, index, c.target[index]);
        if(std::string(c.name) == "across page 256") expected.push_back({255, Bytes(element_data(0, kPage))});
        if(c.refuse_page == 1) expected.push_back({0, element_data(0, kPage)});
        EXPECT_EQ(runs[0].targets, 1);
        EXPECT_EQ(runs[0].walked, c.walked);
        EXPECT_EQ(runs[0].blocks, expected);
        EXPECT_EQ(runs[0].progress, c.progress);
    }
    const std::string log = world.log();
    EXPECT_NE(log.find("Update task address callback failed for element at 0x083FE000, size 8193, skipping"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Update task address callback failed for element at 0x07FFE000, size 10, skipping"),
              std::string::npos);
}

// On a 2 MiB flash, an element that fills it to its last byte is written in full.
TEST_F(DfuFile, ElementEndingAtTheFreeEnd) {
    vesk_sim_flash_set_size_word(2048);
    make_card();
    const Target target = {{kBase + 254 * kPage, 2 * kPage}};
    const Bytes file = python_file({target});
    boot();
    const std::vector<ReaderRun> runs = read_files({file});
    std::vector<Block> expected;
    expect_element_blocks(expected, 0, target[0]);
    EXPECT_TRUE(runs[0].walked);
    EXPECT_EQ(runs[0].blocks, expected);
    EXPECT_EQ(runs[0].progress, (std::vector<int>{0, 50, 100}));
}

} // namespace
