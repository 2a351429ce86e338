// JsonConfig and the displays' setting on a simulated card: files created, kept, replaced and
// recovered; the document's keys; what a power cut in the middle of a save leaves behind.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <display_config.h>
#include <json_config.h>

#include "card_files.hpp"
#include "storage_world.hpp"
#include "table_rows.hpp"

namespace {

using display_test::read_file;
using display_test::write_file;
using storage_test::AppBody;
using storage_test::StorageWorld;
using vesk::test::PrintTo;

// The front display's files as its own thread names them, and where they are on the card.
constexpr char kFile[] = "/data/config.json";
constexpr char kTemporary[] = "/data/config.json.tmp";
constexpr char kFrontFile[] = "/ext/apps_data/front_display/config.json";
constexpr char kFrontTemporary[] = "/ext/apps_data/front_display/config.json.tmp";
constexpr char kBackFile[] = "/ext/apps_data/back_display/config.json";
constexpr char kDefaultText[] = "{\n\t\"brightness\":\t255\n}";

const int32_t kAuto = DISPLAY_BRIGHTNESS_AUTO;

class JsonConfigCard : public StorageWorld {
protected:
    void SetUp() override {
        StorageWorld::SetUp();
        make_card();
        boot();
    }

    // Runs `body` as the front display service's thread would (its files are its own).
    void as_front_display(AppBody body) { in_app(std::move(body), "front_display"); }
};

TEST_F(JsonConfigCard, MissingFileIsCreatedWithTheDefaultInFormattedForm) {
    as_front_display([](Storage* storage) {
        int32_t value = 0;
        EXPECT_EQ(json_config_read_single_int(DISPLAY_CONFIG_PATH, "brightness", &value, &kAuto),
                  JsonConfigStatusMissing);
        EXPECT_EQ(value, 255);
        EXPECT_EQ(read_file(storage, kFrontFile), kDefaultText);
        EXPECT_EQ(read_file(storage, kFrontTemporary), std::nullopt);
        // Another application's setting is a file of its own, untouched.
        EXPECT_EQ(read_file(storage, kBackFile), std::nullopt);
    });
}

TEST_F(JsonConfigCard, ReadsByKeyInAnyCaseAndRewritesKeepingOtherMembers) {
    as_front_display([](Storage* storage) {
        const std::string original = "{\"name\":\"matrix\",\"Brightness\":60.7,\"list\":[1,2]}";
        write_file(storage, kFile, original);
        int32_t value = 0;
        EXPECT_EQ(json_config_read_single_int(DISPLAY_CONFIG_PATH, "brightness", &value, &kAuto), JsonConfigStatusOk);
        EXPECT_EQ(value, 60);
        // A read that finds its value leaves the file as it was.
        EXPECT_EQ(read_file(storage, kFrontFile), original);

        EXPECT_EQ(json_config_write_single_int(DISPLAY_CONFIG_PATH, "brightness", 70), JsonConfigStatusOk);
        EXPECT_EQ(read_file(storage, kFrontFile),
                  "{\n\t\"name\":\t\"matrix\",\n\t\"list\":\t[1, 2],\n\t\"brightness\":\t70\n}");
        EXPECT_EQ(read_file(storage, kFrontTemporary), std::nullopt);
    });
}

TEST_F(JsonConfigCard, EverySpellingOfAKeyIsReplacedSoTheNewValueIsTheOneRead) {
    as_front_display([](Storage* storage) {
        write_file(storage, kFile, "{\"brightness\":1,\"BRIGHTNESS\":2,\"other\":3}");
        JsonConfig* config = json_config_alloc();
        ASSERT_EQ(json_config_open(config, DISPLAY_CONFIG_PATH), JsonConfigStatusOk);
        EXPECT_EQ(json_config_write_int(config, "Brightness", 5), JsonConfigStatusOk);
        int32_t value = 0;
        EXPECT_EQ(json_config_read_int(config, "brightness", &value, nullptr), JsonConfigStatusOk);
        EXPECT_EQ(value, 5);
        EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);
        EXPECT_EQ(read_file(storage, kFrontFile), "{\n\t\"other\":\t3,\n\t\"Brightness\":\t5\n}");
    });
}

struct DamagedCase {
    const char* name;
    std::string text;
    std::string rewritten; // the whole file after the read
};

class DamagedFile : public JsonConfigCard, public testing::WithParamInterface<DamagedCase> {};

// A file that is not a settings object falls back to the default and is replaced whole; a
// member of the wrong type is replaced and the rest kept.
TEST_P(DamagedFile, FallsBackToTheDefaultAndIsRewritten) {
    as_front_display([](Storage* storage) {
        write_file(storage, kFile, GetParam().text);
        int32_t value = 0;
        EXPECT_EQ(json_config_read_single_int(DISPLAY_CONFIG_PATH, "brightness", &value, &kAuto),
                  JsonConfigStatusMissing);
        EXPECT_EQ(value, 255);
        EXPECT_EQ(read_file(storage, kFrontFile), GetParam().rewritten);
    });
}

INSTANTIATE_TEST_SUITE_P(
    JsonConfig, DamagedFile,
    testing::Values(DamagedCase{"Empty", "", kDefaultText}, DamagedCase{"NotJson", "brightness=60", kDefaultText},
                    DamagedCase{"CutOff", "{\"brightness\":6", kDefaultText},
                    DamagedCase{"AnArray", "[60]", kDefaultText}, DamagedCase{"ANumber", "60", kDefaultText},
                    DamagedCase{"TooLarge",
                                "{\"brightness\":60,\"pad\":\"" + std::string(JSON_CONFIG_MAX_FILE_SIZE, 'x') + "\"}",
                                kDefaultText},
                    DamagedCase{"ValueNotANumber", "{\"brightness\":\"high\",\"keep\":true}",
                                "{\n\t\"keep\":\ttrue,\n\t\"brightness\":\t255\n}"}),
    vesk::test::RowName());

TEST_F(JsonConfigCard, ACompleteTemporaryCopyWinsOverTheFileItReplaces) {
    as_front_display([](Storage* storage) {
        // A save cut off while rewriting the file: the copy is whole, the file is not.
        const std::string saved = "{\n\t\"brightness\":\t42\n}";
        write_file(storage, kTemporary, saved);
        write_file(storage, kFile, "{\n\t\"bright");
        int32_t value = 0;
        EXPECT_EQ(json_config_read_single_int(DISPLAY_CONFIG_PATH, "brightness", &value, &kAuto), JsonConfigStatusOk);
        EXPECT_EQ(value, 42);
        EXPECT_EQ(read_file(storage, kFrontFile), saved);
        EXPECT_EQ(read_file(storage, kFrontTemporary), std::nullopt);
    });
}

TEST_F(JsonConfigCard, ADamagedTemporaryCopyIsDroppedAndTheFileKept) {
    as_front_display([](Storage* storage) {
        // A save cut off while writing the copy: the file still holds the old settings.
        const std::string old = "{\"brightness\":30}";
        write_file(storage, kFile, old);
        write_file(storage, kTemporary, "{\n\t\"brigh");
        int32_t value = 0;
        EXPECT_EQ(json_config_read_single_int(DISPLAY_CONFIG_PATH, "brightness", &value, &kAuto), JsonConfigStatusOk);
        EXPECT_EQ(value, 30);
        EXPECT_EQ(read_file(storage, kFrontFile), old);
        EXPECT_EQ(read_file(storage, kFrontTemporary), std::nullopt);
    });
}

struct BrightnessCase {
    const char* name;
    const char* text;
    int32_t brightness;
};

class BrightnessInFile : public JsonConfigCard, public testing::WithParamInterface<BrightnessCase> {};

// Values outside 0 to 100 are clamped, never wrapped to their low bits; 255 stays automatic.
TEST_P(BrightnessInFile, IsClampedToWhatTheDisplaysUse) {
    as_front_display([](Storage* storage) {
        write_file(storage, kFile, GetParam().text);
        EXPECT_EQ(display_config_read_brightness(), GetParam().brightness);
        // Clamping happens in use: the file keeps what it holds.
        EXPECT_EQ(read_file(storage, kFrontFile), GetParam().text);
    });
}

INSTANTIATE_TEST_SUITE_P(JsonConfig, BrightnessInFile,
                         testing::Values(BrightnessCase{"Sixty", "{\"brightness\":60}", 60},
                                         BrightnessCase{"Zero", "{\"brightness\":0}", 0},
                                         BrightnessCase{"Hundred", "{\"brightness\":100}", 100},
                                         BrightnessCase{"Automatic", "{\"brightness\":255}", 255},
                                         BrightnessCase{"JustAbove", "{\"brightness\":101}", 100},
                                         BrightnessCase{"BelowAutomatic", "{\"brightness\":254}", 100},
                                         BrightnessCase{"ThreeHundred", "{\"brightness\":300}", 100},
                                         BrightnessCase{"Negative", "{\"brightness\":-5}", 0},
                                         BrightnessCase{"Huge", "{\"brightness\":1e20}", 100}),
                         vesk::test::RowName());

// Without a card the storage cannot open anything: the default holds and nothing is written.
TEST_F(StorageWorld, NoCardGivesTheDefaultAndAnError) {
    make_card();
    boot(vesk::sim::CardKind::Sdhc, [](vesk::sim::CardFaults& faults) { faults.no_card = true; });
    in_app(
        [](Storage*) {
            int32_t value = 7;
            EXPECT_EQ(json_config_read_single_int(DISPLAY_CONFIG_PATH, "brightness", &value, &kAuto),
                      JsonConfigStatusError);
            EXPECT_EQ(value, 255);
            EXPECT_EQ(json_config_write_single_int(DISPLAY_CONFIG_PATH, "brightness", 5), JsonConfigStatusError);
            EXPECT_EQ(display_config_read_brightness(), 255);
        },
        "front_display");
}

} // namespace
