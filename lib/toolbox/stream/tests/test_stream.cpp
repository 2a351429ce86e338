// Streams over files on the simulated card: lines, searches, buffered reading and writing
// across cache blocks, and insertion through a scratch file.

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <stream/buffered_file_stream.h>
#include <stream/file_stream.h>
#include <stream/stream_cache.h>
#include <stream/stream.h>
#include <stream/stream_i.h>

#include "storage_world.hpp"

using namespace storage_test;

namespace {

// Creates or truncates the file and writes the whole string. It is true only when the open
// succeeded and every byte was written; a failed open skips the write through the &&
// short-circuit. The stream is freed in every case.
bool put(Storage* storage, const char* path, const std::string& content) {
    Stream* stream = file_stream_alloc(storage);
    const bool ok =
        file_stream_open(stream, path, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
        stream_write(stream, reinterpret_cast<const uint8_t*>(content.data()), content.size()) == content.size();
    stream_free(stream);
    return ok;
}

// Sizes the string to the file, then trims it to the bytes actually read. If the file cannot be
// opened, the result is an empty string.
std::string get(Storage* storage, const char* path) {
    Stream* stream = file_stream_alloc(storage);
    std::string content;
    if(file_stream_open(stream, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        content.resize(stream_size(stream));
        content.resize(stream_read(stream, reinterpret_cast<uint8_t*>(content.data()), content.size()));
    }
    stream_free(stream);
    return content;
}

// Yields only lowercase letters 'a' to 'z' from a seeded generator. The same seed always gives the
// same content, so failures reproduce, and a marker such as '#' or '!' can never occur by chance.
std::string text(size_t size, uint32_t seed) {
    std::string content(size, '\0');
    std::mt19937 random(seed);
    for(char& c : content) c = static_cast<char>('a' + random() % 26);
    return content;
}

using StreamAlloc = Stream* (*)(Storage*);

// Each stream kind has its own open function, so the allocator under test picks which one to call.
bool open_stream(StreamAlloc alloc, Stream* stream, const char* path, FS_AccessMode access, FS_OpenMode mode) {
    return alloc == &file_stream_alloc ? file_stream_open(stream, path, access, mode)
                                       : buffered_file_stream_open(stream, path, access, mode);
}

// Runs every test once per allocator. Before each test it sets up the base world, builds a card
// and boots, in that order.
class Streams : public StorageWorld, public ::testing::WithParamInterface<StreamAlloc> {
protected:
    void SetUp() override {
        StorageWorld::SetUp();
        make_card();
        boot();
    }
};

} // namespace

// "\r\n" comes back as "\n" and a last line with no terminator comes back bare. Once no line is
// left, the read returns false, the string is empty and the stream is at its end.
TEST_P(Streams, LinesDropCarriageReturnsAndKeepLineFeeds) {
    const StreamAlloc alloc = GetParam();
    in_app([alloc](Storage* storage) {
        const std::string long_line = text(100, 1);
        ASSERT_TRUE(put(storage, "/ext/lines.txt", "a\r\nb\n" + long_line + "\nc"));
        Stream* stream = alloc(storage);
        ASSERT_TRUE(open_stream(alloc, stream, "/ext/lines.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        VeskString* line = vesk_string_alloc();
        std::vector<std::string> lines;
        while(stream_read_line(stream, line)) lines.emplace_back(vesk_string_get_cstr(line));
        EXPECT_EQ(lines, (std::vector<std::string>{"a\n", "b\n", long_line + "\n", "c"}));
        EXPECT_TRUE(stream_eof(stream));
        EXPECT_TRUE(vesk_string_empty(line));
        vesk_string_free(line);
        stream_free(stream);
    });
}

TEST_P(Streams, CharacterSearchSkipsTheByteUnderThePosition) {
    const StreamAlloc alloc = GetParam();
    in_app([alloc](Storage* storage) {
        // Markers far apart, so the searches cross several 32-byte steps and cache blocks.
        std::string content = text(3000, 2);
        for(size_t at : {0u, 10u, 1500u, 2999u}) content[at] = '#';
        ASSERT_TRUE(put(storage, "/ext/search.txt", content));
        Stream* stream = alloc(storage);
        ASSERT_TRUE(open_stream(alloc, stream, "/ext/search.txt", FSAM_READ, FSOM_OPEN_EXISTING));

        // Position 0 already holds '#', yet the first forward search lands on 10, not 0.
        EXPECT_TRUE(stream_seek_to_char(stream, '#', StreamDirectionForward));
        EXPECT_EQ(stream_tell(stream), 10u);
        EXPECT_TRUE(stream_seek_to_char(stream, '#', StreamDirectionForward));
        EXPECT_EQ(stream_tell(stream), 1500u);
        EXPECT_TRUE(stream_seek_to_char(stream, '#', StreamDirectionForward));
        EXPECT_EQ(stream_tell(stream), 2999u);
        // From the last byte there is nothing further to find, so the search fails and the
        // position does not move.
        EXPECT_FALSE(stream_seek_to_char(stream, '#', StreamDirectionForward));
        EXPECT_EQ(stream_tell(stream), 2999u);

        EXPECT_TRUE(stream_seek_to_char(stream, '#', StreamDirectionBackward));
        EXPECT_EQ(stream_tell(stream), 1500u);
        EXPECT_TRUE(stream_seek_to_char(stream, '#', StreamDirectionBackward));
        EXPECT_EQ(stream_tell(stream), 10u);
        EXPECT_TRUE(stream_seek_to_char(stream, '#', StreamDirectionBackward));
        EXPECT_EQ(stream_tell(stream), 0u);
        // From 0 there is nothing before the position, so the backward search fails in place.
        EXPECT_FALSE(stream_seek_to_char(stream, '#', StreamDirectionBackward));
        EXPECT_EQ(stream_tell(stream), 0u);
        // '!' never appears, because text() makes only letters.
        EXPECT_FALSE(stream_seek_to_char(stream, '!', StreamDirectionForward));
        EXPECT_EQ(stream_tell(stream), 0u);
        stream_free(stream);
    });
}

TEST_P(Streams, SeeksStopAtTheEnds) {
    const StreamAlloc alloc = GetParam();
    in_app([alloc](Storage* storage) {
        ASSERT_TRUE(put(storage, "/ext/ten.txt", "0123456789"));
        Stream* stream = alloc(storage);
        ASSERT_TRUE(open_stream(alloc, stream, "/ext/ten.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        // A seek outside [0, size] reports false but still moves to the nearer end: -1 leaves 0,
        // and 11 on a 10-byte file leaves 10.
        EXPECT_FALSE(stream_seek(stream, -1, StreamOffsetFromStart));
        EXPECT_EQ(stream_tell(stream), 0u);
        EXPECT_FALSE(stream_seek(stream, 11, StreamOffsetFromStart));
        EXPECT_EQ(stream_tell(stream), 10u);
        // From the end, 10 - 3 = 7. From the current position, 7 - 5 = 2, where the byte is '2'.
        EXPECT_TRUE(stream_seek(stream, -3, StreamOffsetFromEnd));
        EXPECT_EQ(stream_tell(stream), 7u);
        EXPECT_TRUE(stream_seek(stream, -5, StreamOffsetFromCurrent));
        EXPECT_EQ(stream_tell(stream), 2u);
        uint8_t byte = 0;
        EXPECT_EQ(stream_read(stream, &byte, 1), 1u);
        EXPECT_EQ(byte, '2');
        stream_free(stream);
    });
}

// The string model mirrors every read, write and seek. After each step, the position, the size and
// the end-of-stream flag must match it.
TEST_P(Streams, RandomReadsWritesAndSeeksMatchAModel) {
    const StreamAlloc alloc = GetParam();
    in_app([alloc](Storage* storage) {
        std::string model = text(5000, 3);
        ASSERT_TRUE(put(storage, "/ext/model.bin", model));
        Stream* stream = alloc(storage);
        ASSERT_TRUE(open_stream(alloc, stream, "/ext/model.bin", FSAM_READ_WRITE, FSOM_OPEN_EXISTING));
        std::mt19937 random(4);
        size_t position = 0;
        for(int step = 0; step < 300; step++) {
            // Lengths of 1 to 1500 bytes make many operations cross the 1024-byte cache blocks of
            // the buffered kind.
            const size_t length = 1 + random() % 1500;
            switch(random() % 4) {
            case 0: {
                std::string got(length, '\0');
                const size_t count = stream_read(stream, reinterpret_cast<uint8_t*>(got.data()), length);
                // Reads stop at the end. For example, at 4900 of 5000 a 300-byte request returns
                // 100.
                const size_t expected = std::min(length, model.size() - position);
                ASSERT_EQ(count, expected) << "step " << step;
                ASSERT_EQ(got.substr(0, count), model.substr(position, count)) << "step " << step;
                position += count;
                break;
            }
            case 1: {
                const std::string data = text(length, step);
                ASSERT_EQ(stream_write(stream, reinterpret_cast<const uint8_t*>(data.data()), length), length);
                // A write running past the end grows the file, so the model grows to position +
                // length first.
                if(position + length > model.size()) model.resize(position + length);
                model.replace(position, length, data);
                position += length;
                break;
            }
            case 2: {
                // The offset lies in [-1500, 1499], so targets fall on both sides of the file's
                // range.
                const int32_t offset = static_cast<int32_t>(random() % 3000) - 1500;
                const int64_t target = static_cast<int64_t>(position) + offset;
                const bool inside = target >= 0 && target <= static_cast<int64_t>(model.size());
                ASSERT_EQ(stream_seek(stream, offset, StreamOffsetFromCurrent), inside) << "step " << step;
                // Models the clamping shown in SeeksStopAtTheEnds: a failed seek leaves the
                // position at 0 or at the size.
                position = inside ? static_cast<size_t>(target) : (target < 0 ? 0 : model.size());
                break;
            }
            default: {
                // The target is drawn from 0 to size inclusive, so this seek always succeeds.
                const size_t target = random() % (model.size() + 1);
                ASSERT_TRUE(stream_seek(stream, static_cast<int32_t>(target), StreamOffsetFromStart));
                position = target;
                break;
            }
            }
            ASSERT_EQ(stream_tell(stream), position) << "step " << step;
            ASSERT_EQ(stream_size(stream), model.size()) << "step " << step;
            ASSERT_EQ(stream_eof(stream), position == model.size()) << "step " << step;
        }
        stream_free(stream);
        // The check runs after the stream is freed, so any bytes the buffered kind still holds
        // must reach the file by then.
        EXPECT_TRUE(get(storage, "/ext/model.bin") == model);
    });
}

TEST_P(Streams, InsertionReplacesBytesThroughAScratchFile) {
    const StreamAlloc alloc = GetParam();
    in_app([alloc](Storage* storage) {
        ASSERT_TRUE(put(storage, "/ext/insert.txt", "0123456789"));
        ASSERT_TRUE(put(storage, "/ext/.scratch.pad", "someone else's"));
        Stream* stream = alloc(storage);
        ASSERT_TRUE(open_stream(alloc, stream, "/ext/insert.txt", FSAM_READ_WRITE, FSOM_OPEN_EXISTING));
        ASSERT_TRUE(stream_seek(stream, 4, StreamOffsetFromStart));
        // Deletes the 3 bytes "456" at 4 and inserts what the callback writes into the scratch
        // stream. The size becomes 10 - 3 + 5 = 12, and the position lands after the insertion at
        // 4 + 5 = 9.
        EXPECT_TRUE(stream_delete_and_insert(
            stream, 3,
            [](Stream* scratch, const void*) {
                return stream_write(scratch, reinterpret_cast<const uint8_t*>("ABCDE"), 5) == 5;
            },
            nullptr));
        EXPECT_EQ(stream_tell(stream), 9u);
        EXPECT_EQ(stream_size(stream), 12u);
        stream_free(stream);
        EXPECT_EQ(get(storage, "/ext/insert.txt"), "0123ABCDE789");
        // .scratch.pad was already taken, so the stream had to use another scratch name. No file
        // may be left under .scratch1.pad, and the existing file must keep its content.
        EXPECT_EQ(storage_common_stat(storage, "/ext/.scratch1.pad", nullptr), FSE_NOT_EXIST);
        EXPECT_EQ(get(storage, "/ext/.scratch.pad"), "someone else's");
    });
}

// The copy back into the read-only file fails, so the call reports false. The scratch file keeps
// the merged content, "01" + "xy" + "3456789", while the original stays unchanged.
TEST_P(Streams, FailedCopyBackKeepsTheScratchFile) {
    const StreamAlloc alloc = GetParam();
    in_app([alloc](Storage* storage) {
        ASSERT_TRUE(put(storage, "/ext/readonly.txt", "0123456789"));
        Stream* stream = alloc(storage);
        // Opened for reading only: copying the new content back into it fails.
        ASSERT_TRUE(open_stream(alloc, stream, "/ext/readonly.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        ASSERT_TRUE(stream_seek(stream, 2, StreamOffsetFromStart));
        EXPECT_FALSE(stream_delete_and_insert(
            stream, 1,
            [](Stream* scratch, const void*) {
                return stream_write(scratch, reinterpret_cast<const uint8_t*>("xy"), 2) == 2;
            },
            nullptr));
        stream_free(stream);
        EXPECT_EQ(get(storage, "/ext/.scratch.pad"), "01xy3456789");
        EXPECT_EQ(get(storage, "/ext/readonly.txt"), "0123456789");
    });
}

// Names the two runs "File" and "Buffered" by their position in the list of values.
INSTANTIATE_TEST_SUITE_P(Kinds, Streams, ::testing::Values(&file_stream_alloc, &buffered_file_stream_alloc),
                         [](const auto& info) { return info.index == 0 ? "File" : "Buffered"; });

TEST_F(StorageWorld, BufferedStreamFillsItsCacheBlockByBlock) {
    make_card();
    boot();
    in_app([](Storage* storage) {
        const std::string content = text(3000, 5);
        ASSERT_TRUE(put(storage, "/ext/three.txt", content));
        Stream* stream = buffered_file_stream_alloc(storage);
        ASSERT_TRUE(buffered_file_stream_open(stream, "/ext/three.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        // Odd-sized reads that straddle the 1024-byte blocks.
        std::string got;
        uint8_t buffer[333];
        size_t count;
        // Nine reads of 333 bytes cover 2997 bytes, the tenth returns the last 3, and the eleventh
        // returns 0, which ends the loop.
        while((count = stream_read(stream, buffer, sizeof(buffer))) > 0)
            got.append(reinterpret_cast<char*>(buffer), count);
        EXPECT_TRUE(got == content);
        EXPECT_TRUE(stream_eof(stream));
        // A seek back to the start still succeeds after the end was reached. The close that
        // follows leaves the same stream object free to be opened again.
        ASSERT_TRUE(stream_seek(stream, 0, StreamOffsetFromStart));
        EXPECT_TRUE(buffered_file_stream_close(stream));

        // The blocks themselves: 1024, 1024 and the 952 bytes left, then nothing.
        Stream* file = file_stream_alloc(storage);
        ASSERT_TRUE(file_stream_open(file, "/ext/three.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        StreamCache* cache = stream_cache_alloc();
        std::vector<size_t> fills;
        // The 10-fill cap ends the loop even if a fill never returns 0. The last block is 3000 -
        // 2048 = 952 bytes.
        for(size_t filled; (filled = stream_cache_fill(cache, file)) > 0 && fills.size() < 10;) {
            fills.push_back(filled);
            EXPECT_EQ(stream_cache_size(cache), filled);
        }
        EXPECT_EQ(fills, (std::vector<size_t>{1024, 1024, 952}));
        stream_cache_free(cache);
        stream_free(file);

        // Ten bytes written at 50 of 100, then 15 back from there: position 45.
        ASSERT_TRUE(put(storage, "/ext/hundred.txt", std::string(100, '.')));
        // Reuses the stream object that was closed above.
        ASSERT_TRUE(buffered_file_stream_open(stream, "/ext/hundred.txt", FSAM_READ_WRITE, FSOM_OPEN_EXISTING));
        ASSERT_TRUE(stream_seek(stream, 50, StreamOffsetFromStart));
        EXPECT_EQ(stream_write(stream, reinterpret_cast<const uint8_t*>("0123456789"), 10), 10u);
        // The write ends at 60, and 60 - 15 = 45.
        EXPECT_TRUE(stream_seek(stream, -15, StreamOffsetFromCurrent));
        EXPECT_EQ(stream_tell(stream), 45u);
        EXPECT_TRUE(buffered_file_stream_sync(stream));
        stream_free(stream);
        EXPECT_EQ(get(storage, "/ext/hundred.txt"), std::string(50, '.') + "0123456789" + std::string(40, '.'));
    });
}

namespace {

// A stream that cannot go back before a given position, like a card that fails mid-way.
struct FailingStream {
    // Must stay the first member, because each operation receives &base and casts it back to the
    // whole struct.
    Stream base;
    std::string content;
    size_t position;
    // The lowest position a seek may reach. Any target below it is refused, as is any target past
    // the content's end.
    size_t floor;
};

// Recovers the FailingStream from the Stream* that each operation receives, which is the address
// of base.
FailingStream* failing(Stream* stream) {
    return reinterpret_cast<FailingStream*>(stream);
}

// The test keeps the stream on the stack, so free and clean do nothing. Writes store nothing and
// return 0, and insertion always fails.
const StreamVTable kFailingVTable = {
    .free = [](Stream*) {},
    .eof = [](Stream* s) { return failing(s)->position == failing(s)->content.size(); },
    .clean = [](Stream*) {},
    .seek =
        [](Stream* s, int32_t offset, StreamOffset type) {
            // Only StreamOffsetFromStart counts from 0. Every other offset type counts from the
            // current position.
            const int64_t base = type == StreamOffsetFromStart ? 0 : static_cast<int64_t>(failing(s)->position);
            const int64_t target = base + offset;
            if(target < static_cast<int64_t>(failing(s)->floor) ||
               target > static_cast<int64_t>(failing(s)->content.size())) {
                return false;
            }
            failing(s)->position = static_cast<size_t>(target);
            return true;
        },
    .tell = [](Stream* s) { return failing(s)->position; },
    .size = [](Stream* s) { return failing(s)->content.size(); },
    .write = [](Stream*, const uint8_t*, size_t) { return size_t{0}; },
    .read =
        [](Stream* s, uint8_t* data, size_t size) {
            FailingStream* f = failing(s);
            // Clamps the read at the end of the content. At the end it returns 0 and leaves the
            // position alone.
            const size_t count = std::min(size, f->content.size() - f->position);
            std::copy_n(f->content.data() + f->position, count, data);
            f->position += count;
            return count;
        },
    .delete_and_insert = [](Stream*, size_t, StreamWriteCB, const void*) { return false; },
};

} // namespace

TEST_F(StorageWorld, BackwardSearchOverAFailingSeekIsAReadFailure) {
    make_card();
    boot();
    in_app([](Storage*) {
        // The only '#' sits at 0, the position is 90 and the floor is 40. Reaching the marker
        // means seeking below the floor, so the backward search has to report failure. With the
        // floor at 0, the same search finds it.
        FailingStream stream{{&kFailingVTable}, "#" + std::string(99, 'x'), 90, 40};
        EXPECT_FALSE(stream_seek_to_char(&stream.base, '#', StreamDirectionBackward));
        stream.floor = 0;
        EXPECT_TRUE(stream_seek_to_char(&stream.base, '#', StreamDirectionBackward));
        EXPECT_EQ(stream.position, 0u);
    });
}
