// Parsing the manifest's JSON and turning its relative paths into storage paths.
#include <cstring>
#include <optional>
#include <vector>

#include "update_world.hpp"

using update_test::str;

namespace {

class Manifest : public update_test::UpdateWorld {};

bool parse(UpdateManifest* manifest, const std::string& json) {
    return updater_manifest_init_from_memory(manifest, reinterpret_cast<const uint8_t*>(json.data()), json.size());
}

constexpr UpdateManifestPath kPaths[] = {UpdateManifestPathStage, UpdateManifestPathResources, UpdateManifestPath917,
                                         UpdateManifestPath917Radio, UpdateManifestPathDfu};

} // namespace

// Keys take their defaults when absent or of the wrong type, match without regard to case,
// and a new parse overwrites everything an earlier one set.
TEST_F(Manifest, KeysDefaultsAndTypes) {
    struct Case {
        const char* json;
        uint32_t version;
        uint8_t target;
        uint32_t crc;
        std::vector<std::string> paths; // in UpdateManifestPath order
        std::string name;
    };
    const std::vector<Case> cases = {
        {R"({"version":1,"target":7,"updater_stage_crc32":3735928559,"updater_stage":"a.bin",
            "updater_resources":"r.tar","updater_sil_fw":"s.rps","updater_sil_radio_fw":"n.rps",
            "updater_dfu":"f.dfu","update_name":"Pkg 1","other":[1,2]})",
         1,
         7,
         3735928559u,
         {"a.bin", "r.tar", "s.rps", "n.rps", "f.dfu"},
         "Pkg 1"},
        // Nothing of the earlier parse survives.
        {"{}", 0, 0, 0, {"", "", "", "", ""}, ""},
        {R"({"version":"1","target":"7","updater_stage_crc32":true,"updater_stage":5,
            "updater_dfu":null,"update_name":["x"]})",
         0,
         0,
         0,
         {"", "", "", "", ""},
         ""},
        {R"({"VERSION":1,"Target":3,"Updater_Stage":"s.bin","UPDATER_DFU":"f.dfu"})",
         1,
         3,
         0,
         {"s.bin", "", "", "", "f.dfu"},
         ""},
        // The low byte of the target.
        {R"({"target":263})", 0, 7, 0, {"", "", "", "", ""}, ""},
        {R"({"version":1.0,"updater_stage_crc32":4294967295})", 1, 0, 4294967295u, {"", "", "", "", ""}, ""},
    };
    start();
    in_app([&](Storage*) {
        UpdateManifest* manifest = updater_manifest_alloc();
        for(const Case& c : cases) {
            SCOPED_TRACE(c.json);
            ASSERT_TRUE(parse(manifest, c.json));
            EXPECT_EQ(updater_manifest_get_version(manifest), c.version);
            EXPECT_EQ(updater_manifest_get_target(manifest), c.target);
            EXPECT_EQ(updater_manifest_get_updater_stage_crc32(manifest), c.crc);
            for(size_t i = 0; i < c.paths.size(); i++) {
                EXPECT_EQ(str(updater_manifest_get_path(manifest, kPaths[i])), c.paths[i]) << i;
            }
            EXPECT_EQ(str(updater_manifest_get_name(manifest)), c.name);
            for(auto number :
                {UpdateManifestNumberVersion, UpdateManifestNumberTarget, UpdateManifestNumberStageCrc32}) {
                EXPECT_TRUE(updater_manifest_is_number_valid(manifest, number));
            }
        }
        EXPECT_EQ(updater_manifest_get_path(manifest, static_cast<UpdateManifestPath>(5)), nullptr);
        EXPECT_EQ(updater_manifest_get_path(manifest, static_cast<UpdateManifestPath>(-1)), nullptr);
        updater_manifest_free(manifest);
        updater_manifest_free(nullptr);
    });
}

// Numbers that cannot be an unsigned 32-bit integer are marked invalid and stored as 0,
// never wrapped or truncated into a value that could match.
TEST_F(Manifest, NumbersOutsideUnsigned32AreInvalid) {
    const char* const values[] = {"-1", "-0.5", "1.5", "4294967296", "4294967297", "1e300", "-1e300", "0.0000001"};
    const char* const keys[] = {"version", "target", "updater_stage_crc32"};
    start();
    in_app([&](Storage*) {
        UpdateManifest* manifest = updater_manifest_alloc();
        for(size_t k = 0; k < 3; k++) {
            const auto number = static_cast<UpdateManifestNumber>(k);
            for(const char* value : values) {
                const std::string json = std::string("{\"") + keys[k] + "\":" + value + "}";
                SCOPED_TRACE(json);
                ASSERT_TRUE(parse(manifest, json));
                EXPECT_FALSE(updater_manifest_is_number_valid(manifest, number));
                EXPECT_EQ(updater_manifest_get_version(manifest), 0u);
                EXPECT_EQ(updater_manifest_get_target(manifest), 0u);
                EXPECT_EQ(updater_manifest_get_updater_stage_crc32(manifest), 0u);
            }
            // A later parse with a sound number clears the mark.
            ASSERT_TRUE(parse(manifest, std::string("{\"") + keys[k] + "\":1}"));
            EXPECT_TRUE(updater_manifest_is_number_valid(manifest, number));
        }
        EXPECT_FALSE(updater_manifest_is_number_valid(manifest, static_cast<UpdateManifestNumber>(3)));
        updater_manifest_free(manifest);
    });
}

// Text that is not JSON fails and leaves the manifest as it was.
TEST_F(Manifest, ParseFailureKeepsManifest) {
    start();
    in_app([&](Storage*) {
        UpdateManifest* manifest = updater_manifest_alloc();
        ASSERT_TRUE(parse(manifest, R"({"version":1,"updater_stage":"s.bin"})"));
        for(const char* bad : {R"({"version":1,"updater_st)", "not json", "{\"version\":}"}) {
            SCOPED_TRACE(bad);
            EXPECT_FALSE(parse(manifest, bad));
            EXPECT_EQ(updater_manifest_get_version(manifest), 1u);
            EXPECT_EQ(str(updater_manifest_get_path(manifest, UpdateManifestPathStage)), "s.bin");
        }
        // Only the given length is parsed: the rest of the buffer is not part of the text.
        const std::string padded = R"({"version":5}garbage)";
        ASSERT_TRUE(updater_manifest_init_from_memory(manifest, reinterpret_cast<const uint8_t*>(padded.data()), 13));
        EXPECT_EQ(updater_manifest_get_version(manifest), 5u);
        updater_manifest_free(manifest);
    });
}

// Relative paths become storage paths under the manifest's folder; empty ones stay empty
// and the package name is never touched.
TEST_F(Manifest, PrefixPaths) {
    struct Case {
        const char* prefix;
        const char* value;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"/ext/update/pkg", "firmware.dfu", "/ext/update/pkg/firmware.dfu"},
        {"/ext/update/pkg", "/sub/image.bin", "/ext/update/pkg/sub/image.bin"},
        {"/ext/update/pkg/", " sub/x.bin/ ", "/ext/update/pkg/sub/x.bin"},
        {"/ext/update/pkg", "", ""},
    };
    start();
    in_app([&](Storage*) {
        UpdateManifest* manifest = updater_manifest_alloc();
        for(const Case& c : cases) {
            SCOPED_TRACE(std::string(c.prefix) + " + " + c.value);
            std::string json = "{\"update_name\":\"name\"";
            for(const char* key :
                {"updater_stage", "updater_resources", "updater_sil_fw", "updater_sil_radio_fw", "updater_dfu"}) {
                json += std::string(",\"") + key + "\":\"" + c.value + "\"";
            }
            ASSERT_TRUE(parse(manifest, json + "}"));
            updater_manifest_prefix_paths(manifest, c.prefix);
            for(UpdateManifestPath which : kPaths) {
                EXPECT_EQ(str(updater_manifest_get_path(manifest, which)), c.expected) << which;
            }
            EXPECT_EQ(str(updater_manifest_get_name(manifest)), "name");
        }
        // A field that is absent stays empty, not the bare folder.
        ASSERT_TRUE(parse(manifest, R"({"updater_stage":"s.bin","updater_dfu":""})"));
        updater_manifest_prefix_paths(manifest, "/ext/update/pkg");
        EXPECT_EQ(str(updater_manifest_get_path(manifest, UpdateManifestPathStage)), "/ext/update/pkg/s.bin");
        EXPECT_EQ(str(updater_manifest_get_path(manifest, UpdateManifestPathDfu)), "");
        EXPECT_EQ(str(updater_manifest_get_path(manifest, UpdateManifestPathResources)), "");
        updater_manifest_free(manifest);
    });
}
