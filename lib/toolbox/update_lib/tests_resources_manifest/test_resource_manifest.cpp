// The resources manifest reader over files on the simulated card: the entries of each kind of
// line, the lines skipped, the line that ends the reading, and the walk back to the start.

#include <resource_manifest.h>

#include "storage_world.hpp"

namespace {

// Thirty-two hex digits, which the reader takes as sixteen bytes. listing_of prints the first and
// last of them, 00ff. The 31-digit case cuts this string short.
const char kHash[] = "00112233445566778899aabbccddeeff";

// Renders one entry as a line. The line holds the letter at the entry's type value in kinds and
// the name. File entries add the size and the first and last hash bytes, e.g. "F
// apps/demo/data.bin 1234 00ff".
std::string listing_of(ResourceManifestEntry* entry) {
    static const char kinds[] = "?VTDF";
    std::string line = std::string(1, kinds[entry->type]) + " " + vesk_string_get_cstr(entry->name);
    if(entry->type == ResourceManifestEntryTypeFile) {
        line += " " + std::to_string(entry->size);
        // The string " 00ff" plus its terminator uses six of the eight bytes.
        char hash[8];
        snprintf(hash, sizeof(hash), " %02x%02x", entry->hash[0], entry->hash[15]);
        line += hash;
    }
    return line + "\n";
}

// CREATE_ALWAYS truncates any earlier manifest, so each case reads only its own text.
void write_manifest(Storage* storage, const std::string& text) {
    File* file = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(file, "/ext/Manifest", FSAM_WRITE, FSOM_CREATE_ALWAYS));
    ASSERT_EQ(storage_file_write(file, text.data(), text.size()), text.size());
    storage_file_free(file);
}

// Each test boots a fresh card, so no manifest is left from an earlier test.
class ResourceManifest : public storage_test::StorageWorld {
protected:
    void SetUp() override {
        StorageWorld::SetUp();
        make_card();
        boot();
    }

    // Writes `text` as the manifest and reads it forward to the end, then backward.
    void walk(const std::string& text, std::string* forward, std::string* backward) {
        in_app([&](Storage* storage) {
            write_manifest(storage, text);

            ResourceManifestReader* reader = resource_manifest_reader_alloc(storage);
            ASSERT_TRUE(resource_manifest_reader_open(reader, "/ext/Manifest"));
            for(ResourceManifestEntry* entry; (entry = resource_manifest_reader_next(reader));)
                *forward += listing_of(entry);
            EXPECT_EQ(resource_manifest_reader_next(reader), nullptr); // stays at the end
            // Reading backward from the end returns the last entry first. So for every case,
            // backward should be forward with its lines reversed.
            for(ResourceManifestEntry* entry; (entry = resource_manifest_reader_previous(reader));) {
                *backward += listing_of(entry);
            }
            EXPECT_EQ(resource_manifest_reader_previous(reader), nullptr);
            // After a rewind the first entry comes again.
            ASSERT_TRUE(resource_manifest_rewind(reader));
            ResourceManifestEntry* first = resource_manifest_reader_next(reader);
            // Compares against forward's first line. For an empty file, find gives npos, npos + 1
            // wraps to 0, and both sides are the empty string.
            EXPECT_EQ(first ? listing_of(first) : std::string(), forward->substr(0, forward->find('\n') + 1));
            resource_manifest_reader_free(reader);
        });
    }
};

TEST_F(ResourceManifest, LinesForwardAndBackward) {
    const std::string f = std::string("F:") + kHash;
    // Each case gives a manifest text and the listings expected each way. A case that ends the
    // reading yields the same entries both ways, because nothing after the bad line is ever
    // reached.
    const struct {
        const char* what;
        std::string text;
        std::string forward;
        std::string backward;
    } kCases[] = {
        {"every kind, trimmed, blank and unknown lines skipped",
         "V:3\n\n  T:1700000000\r\n\tD:apps/demo \nX:ignored\n" + f +
             ":1234:apps/demo/data.bin\n#comment\nD:apps/demo/sub\n",
         "V 3\nT 1700000000\nD apps/demo\nF apps/demo/data.bin 1234 00ff\nD apps/demo/sub\n",
         "D apps/demo/sub\nF apps/demo/data.bin 1234 00ff\nD apps/demo\nT 1700000000\nV 3\n"},
        {"no line feed after the last line", "D:a\nD:b", "D a\nD b\n", "D b\nD a\n"},
        {"skipped lines at both ends and in between", "\n\nX\nD:a\n\n\n  \nY:1\nD:b\n\n", "D a\nD b\n", "D b\nD a\n"},
        {"a hash of 31 digits skips the line", f.substr(0, 33) + ":5:short\nD:a\n", "D a\n", "D a\n"},
        {"blanks before the size", f + ":  77:x\n", "F x 77 00ff\n", "F x 77 00ff\n"},
        {"a size of letters ends the reading", "D:a\n" + f + ":abc:x\nD:b\n", "D a\n", "D a\n"},
        {"a size beyond 32 bits ends the reading", "D:a\n" + f + ":4294967296:x\nD:b\n", "D a\n", "D a\n"},
        {"a one-character line keeps its type", "D\nV:\n", "D \nV \n", "V \nD \n"},
        {"empty file", "", "", ""},
    };
    for(const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::string forward, backward;
        walk(c.text, &forward, &backward);
        EXPECT_EQ(forward, c.forward);
        EXPECT_EQ(backward, c.backward);
    }
}

TEST_F(ResourceManifest, BackwardFromAnEntryAndAcrossCacheBlocks) {
    // Over 1024 bytes, so the backward search crosses the stream's cache blocks.
    std::string text;
    // Lines are 18 bytes for numbers 0 to 9 and 19 bytes after that, 1890 bytes in all.
    for(int i = 0; i < 100; i++) text += "D:folder/number/" + std::to_string(i) + "\n";
    in_app([&](Storage* storage) {
        write_manifest(storage, text);

        ResourceManifestReader* reader = resource_manifest_reader_alloc(storage);
        // The failed open leaves the reader usable for the next open.
        EXPECT_FALSE(resource_manifest_reader_open(reader, "/ext/Missing"));
        ASSERT_TRUE(resource_manifest_reader_open(reader, "/ext/Manifest"));
        // After fifty calls, the last entry returned is number 49. So previous first yields 48,
        // the entry before it.
        for(int i = 0; i < 50; i++) ASSERT_NE(resource_manifest_reader_next(reader), nullptr);
        // From the 50th entry (number 49) back.
        for(int i = 48; i >= 0; i--) {
            ResourceManifestEntry* entry = resource_manifest_reader_previous(reader);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(std::string(vesk_string_get_cstr(entry->name)), "folder/number/" + std::to_string(i));
        }
        // Before number 0 there is nothing, so the start gives null just as the end does.
        EXPECT_EQ(resource_manifest_reader_previous(reader), nullptr);
        resource_manifest_reader_free(reader);
    });
}

} // namespace
