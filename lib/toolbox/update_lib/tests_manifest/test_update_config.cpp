// The pointer file and the loader over the storage service and a simulated card.
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include <vesk_hal_version.h>

#include "update_world.hpp"

using update_test::log_line;
using update_test::str;
using update_test::write_file;

namespace {

// The pointer file's path. Every pointer read is expected to log it first, and the missing-file
// case names it in the error line.
constexpr const char* kPointer = "/ext/.sys_update.txt";
// The package folder on the card; the stage files and the manifest are written here, and the
// loader's stage paths are expected under it.
constexpr const char* kFolder = "/ext/update/pkg";
constexpr const char* kManifest = "/ext/update/pkg/manifest.json";

// Two fixtures over the same world, so the pointer tests and the loader tests run and report as
// separate groups.
class Pointer : public update_test::UpdateWorld {};
class Load : public update_test::UpdateWorld {};

// Eight upper-case hex digits, zero-padded, as the loader's CRC mismatch line prints them: 0x1A2B
// gives "00001A2B". The buffer holds the eight digits and the terminator.
std::string hex8(uint32_t value) {
    char text[9];
    snprintf(text, sizeof(text), "%08X", value);
    return text;
}

// Stage file contents. `i * 7` alone would repeat every 256 bytes; adding `i >> 8` makes each
// 256-byte block differ. For example, i = 300 gives 2101, stored as its low byte 0x35.
std::string stage_bytes() {
    std::string bytes(3000, '\0');
    for(size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<char>(i * 7 + (i >> 8));
    return bytes;
}

// `$T` becomes the device's target and `$C` the stage file's CRC-32, each plus the given offset.
std::string fill(std::string text, uint8_t target, uint32_t crc) {
    // Each search starts again from the front. The replacement values are decimal digits, so no
    // new key can appear and the loop ends once every key is gone.
    auto replace = [&](const std::string& key, const std::string& value) {
        for(size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    };
    replace("$T", std::to_string(target));
    replace("$C", std::to_string(crc));
    return text;
}

} // namespace

// The pointer file's bytes are the path, exactly: at most 255 of them, line breaks kept.
TEST_F(Pointer, ReadsThePathAsStored) {
    struct Case {
        const char* name;
        // An empty optional removes the pointer file instead of writing one.
        std::optional<std::string> content; // none: no pointer file
        bool ok;
        std::string path;
    };
    // 300 bytes in all, so the reader must cut it to its first 255.
    const std::string long_path = "/ext/" + std::string(295, 'p');
    const std::vector<Case> cases = {
        {"plain", std::string(kManifest), true, kManifest},
        {"line break kept", std::string(kManifest) + "\r\n", true, std::string(kManifest) + "\r\n"},
        {"first 255 bytes", long_path, true, long_path.substr(0, 255)},
        {"exactly 255", long_path.substr(0, 255), true, long_path.substr(0, 255)},
        {"empty", std::string(), false, ""},
        {"missing", std::nullopt, false, ""},
    };
    start();
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The storage service's own text for FSE_NOT_EXIST. The open-failure line is matched
        // against it, not against fixed wording.
        std::string open_error;
        const std::string log = logged_by([&](Storage* storage) {
            if(c.content) {
                write_file(storage, kPointer, *c.content);
            } else {
                storage_common_remove(storage, kPointer);
            }
            open_error = storage_error_get_desc(FSE_NOT_EXIST);
            // A non-empty starting value. A failed read must leave the path empty, which shows
            // that the function resets it.
            VeskString* path = vesk_string_alloc_set_str("left over");
            EXPECT_EQ(update_config_read_pointer_file(storage, path), c.ok);
            EXPECT_EQ(str(path), c.path);
            vesk_string_free(path);
        });
        // This debug line is expected in every case, before any result line.
        EXPECT_NE(log.find(log_line('D', "Reading ptr: /ext/.sys_update.txt")), std::string::npos) << log;
        std::string expected;
        if(c.ok) {
            expected = log_line('D', "Update path read: '" + c.path + "'");
        } else if(c.content) {
            // An empty pointer file opens, but its read reports FSE_OK with 0 bytes, and the
            // loader logs this as a read failure.
            expected = log_line('E', std::string("Ptr read failed: ") + storage_error_get_desc(FSE_OK) + ", Bytes: 0");
        } else {
            expected = log_line('E', "Ptr open failed: /ext/.sys_update.txt, Err: " + open_error);
        }
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
    }
}

// Each check in its order decides its own result and names its cause in the log; the
// manifest is never left open.
TEST_F(Load, ResultsAndLogLines) {
    const std::string stage = stage_bytes();
    // The expected CRC is computed on the host, independently of the device's CRC code.
    const uint32_t crc = update_test::python_crc32(stage);
    std::string changed = stage;
    // Flipping one bit of byte 1234 changes the CRC, so "stage changed" must fail the integrity
    // check while its file still opens.
    changed[1234] ^= 0x20;
    const uint32_t changed_crc = update_test::python_crc32(changed);
    const std::string good = R"({"version":1,"target":$T,"updater_stage_crc32":$C,"updater_stage":"stage.bin"})";

    struct Case {
        const char* name;
        std::string manifest; // with $T and $C
        UpdateConfigValidation result;
        std::string log;
        std::string manifest_path = kManifest;
    };
    start();
    // The hardware target can only be read inside the app. The manifests fill `$T` with it so the
    // target check passes unless a case overrides it.
    uint8_t device = 0;
    in_app([&](Storage* storage) {
        device = vesk_hal_version_get_hw_target();
        storage_simply_mkdir(storage, "/ext/update");
        storage_simply_mkdir(storage, kFolder);
        write_file(storage, "/ext/update/pkg/stage.bin", stage);
        write_file(storage, "/ext/update/pkg/changed.bin", changed);
    });
    const std::string filled_good = fill(good, device, crc);
    // Trailing spaces are still valid JSON, so `exact` is a good manifest of exactly
    // UPDATE_MANIFEST_MAX_SIZE bytes. `over` adds one byte, which the expected log reports as
    // 65537.
    const std::string exact = filled_good + std::string(UPDATE_MANIFEST_MAX_SIZE - filled_good.size(), ' ');
    const std::string over = exact + " ";
    const std::string t = std::to_string(device);
    // The cast keeps the value a byte. A device of 255 gives "0", which still differs from the
    // device.
    const std::string other = std::to_string(static_cast<uint8_t>(device + 1));
    const std::vector<Case> cases = {
        {"valid", good, UpdateConfigValidationOK,
         log_line('I', "Updater stage from manifest: /ext/update/pkg/stage.bin")},
        {"exactly 64 KiB", exact, UpdateConfigValidationOK, "Updater stage from manifest"},
        {"manifest missing", good, UpdateConfigValidationManifestPathInvalid,
         log_line('E', "Failed to open manifest '/ext/update/none/manifest.json'"), "/ext/update/none/manifest.json"},
        {"cut off", R"({"version":1,"target":$T,"updater_st)", UpdateConfigValidationManifestInvalid,
         log_line('E', "Failed to read manifest '/ext/update/pkg/manifest.json'")},
        {"empty", "", UpdateConfigValidationManifestInvalid,
         log_line('E', "Failed to read manifest '/ext/update/pkg/manifest.json'")},
        {"over 64 KiB", over, UpdateConfigValidationManifestInvalid, log_line('E', "Manifest too large: 65537 bytes")},
        {"version 2", R"({"version":2,"target":$T,"updater_stage_crc32":$C,"updater_stage":"stage.bin"})",
         UpdateConfigValidationOutdatedManifestVersion, log_line('E', "Manifest version mismatch: expected 1, got 2")},
        {"version as text", R"({"version":"1","target":$T,"updater_stage_crc32":$C,"updater_stage":"stage.bin"})",
         UpdateConfigValidationOutdatedManifestVersion, log_line('E', "Manifest version mismatch: expected 1, got 0")},
        {"version fractional", R"({"version":1.5,"target":$T,"updater_stage_crc32":$C,"updater_stage":"stage.bin"})",
         UpdateConfigValidationOutdatedManifestVersion, log_line('E', "Manifest version mismatch: expected 1, got 0")},
        {"version 2^32+1", R"({"version":4294967297,"target":$T,"updater_stage_crc32":$C,"updater_stage":"s"})",
         UpdateConfigValidationOutdatedManifestVersion, log_line('E', "Manifest version mismatch: expected 1, got 0")},
        {"other target", R"({"version":1,"target":)" + other + R"(,"updater_stage_crc32":$C,"updater_stage":"s"})",
         UpdateConfigValidationTargetMismatch,
         log_line('E', "Target mismatch: manifest for '" + other + "', device is '" + t + "'")},
        {"target negative",
         R"({"version":1,"target":)" + std::to_string(int(device) - 256) +
             R"(,"updater_stage_crc32":$C,"updater_stage":"stage.bin"})",
         UpdateConfigValidationTargetMismatch,
         log_line('E', "Target mismatch: manifest for '0', device is '" + t + "'")},
        {"target 2^32 above",
         R"({"version":1,"target":)" + std::to_string(4294967296ull + device) +
             R"(,"updater_stage_crc32":$C,"updater_stage":"stage.bin"})",
         UpdateConfigValidationTargetMismatch, "Target mismatch: manifest for '0'"},
        {"no stage", R"({"version":1,"target":$T,"updater_stage_crc32":$C,"updater_dfu":"f.dfu"})",
         UpdateConfigValidationStageMissing, log_line('E', "Stage path is empty in manifest")},
        {"stage missing", R"({"version":1,"target":$T,"updater_stage_crc32":$C,"updater_stage":"missing.bin"})",
         UpdateConfigValidationStageMissing, log_line('E', "Failed to open stage file /ext/update/pkg/missing.bin")},
        {"stage changed", R"({"version":1,"target":$T,"updater_stage_crc32":$C,"updater_stage":"changed.bin"})",
         UpdateConfigValidationStageIntegrityError,
         log_line('E', "Stage /ext/update/pkg/changed.bin CRC mismatch: expected " + hex8(crc) + ", got " +
                           hex8(changed_crc))},
        {"crc 2^32 above",
         R"({"version":1,"target":$T,"updater_stage_crc32":)" + std::to_string(4294967296ull + crc) +
             R"(,"updater_stage":"stage.bin"})",
         UpdateConfigValidationStageIntegrityError,
         log_line('E', "Stage /ext/update/pkg/stage.bin CRC mismatch: expected 00000000, got " + hex8(crc))},
    };
    // One config is reused across every case, so each load must overwrite what the previous case
    // left.
    UpdateConfig* config = nullptr;
    in_app([&](Storage*) { config = update_config_alloc(); });
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = logged_by([&](Storage* storage) {
            // The manifest file is rewritten before each load. "manifest missing" points the
            // loader at a path that was never written.
            write_file(storage, kManifest, fill(c.manifest, device, crc));
            EXPECT_EQ(update_config_load(config, c.manifest_path.c_str()), c.result);
            // Nothing is left open: the manifest can go at once.
            EXPECT_EQ(storage_common_remove(storage, kManifest), FSE_OK);
        });
        // A plain substring search. Some cases give only the start of the line, because the rest
        // depends on the device or on cut values.
        EXPECT_NE(log.find(c.log), std::string::npos) << c.log << "\n" << log;
    }
    // The last case failed only its CRC check. Its stage path is still held, prefixed with the
    // folder, so a failed integrity check keeps the parsed and prefixed manifest.
    in_app([&](Storage*) {
        const UpdateManifest* manifest = update_config_get_manifest(config);
        EXPECT_EQ(str(updater_manifest_get_path(manifest, UpdateManifestPathStage)), "/ext/update/pkg/stage.bin");
        update_config_free(config);
    });
}

#ifdef PACKAGE_BUILDER_TOOL
// A package made by the host's package builder is found through its pointer file and loads.
TEST_F(Load, PackageFromTheBuilder) {
    // Host-side scratch paths. The builder writes the package under `host`, and its inputs are the
    // stage pattern and 1 KiB of firmware.
    const std::string host = path("package");
    const std::string stage_file = path("stage.bin");
    const std::string firmware_file = path("firmware.bin");
    std::ofstream(stage_file, std::ios::binary) << stage_bytes();
    std::ofstream(firmware_file, std::ios::binary) << std::string(1024, 'f');
    start();
    uint8_t device = 0;
    in_app([&](Storage*) { device = vesk_hal_version_get_hw_target(); });
    // The builder gets the device's own target, so the target check passes. With `--package pkg`
    // it writes into `update/pkg` and writes `.sys_update.txt` at the output root.
    const storage_test::CommandResult built = storage_test::run_command(
        std::string(PACKAGE_BUILDER_TOOL) + " --out " + host + " --stage " + stage_file +
        " --element 0x08000000:" + firmware_file + " --package pkg --name Test --target " + std::to_string(device));
    ASSERT_EQ(built.status, 0) << built.output;
    const std::string log = logged_by([&](Storage* storage) {
        storage_simply_mkdir(storage, "/ext/update");
        storage_simply_mkdir(storage, kFolder);
        // Every file the builder placed in the package folder is copied byte for byte into the
        // card's package folder.
        for(const auto& entry : std::filesystem::directory_iterator(host + "/update/pkg")) {
            write_file(storage, std::string(kFolder) + "/" + entry.path().filename().string(),
                       storage_test::read_host_file(entry.path().string()));
        }
        // The pointer file is copied unchanged. Because the reader keeps line breaks, the builder
        // must write the manifest path with no trailing newline for the next check to pass.
        write_file(storage, kPointer, storage_test::read_host_file(host + "/.sys_update.txt"));
        VeskString* manifest_path = vesk_string_alloc();
        ASSERT_TRUE(update_config_read_pointer_file(storage, manifest_path));
        EXPECT_EQ(str(manifest_path), kManifest);
        UpdateConfig* config = update_config_alloc();
        // The load uses the path exactly as read from the pointer file, so the pointer and the
        // manifest layout must agree.
        EXPECT_EQ(update_config_load(config, vesk_string_get_cstr(manifest_path)), UpdateConfigValidationOK);
        const UpdateManifest* manifest = update_config_get_manifest(config);
        EXPECT_EQ(updater_manifest_get_target(manifest), device);
        EXPECT_EQ(str(updater_manifest_get_name(manifest)), "Test");
        // The firmware path comes back joined to the manifest's folder, which shows that the
        // loader prefixes the relative names.
        EXPECT_EQ(str(updater_manifest_get_path(manifest, UpdateManifestPathDfu)), "/ext/update/pkg/firmware.dfu");
        update_config_free(config);
        vesk_string_free(manifest_path);
    });
    // Any error-level line from the whole sequence fails the test, even if every result above
    // matched.
    EXPECT_EQ(log.find("[E]"), std::string::npos) << log;
}
#endif
