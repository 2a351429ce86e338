// The tar reader over archives made by GNU tar and python3's tarfile: every entry's name, type,
// size and bytes as python3 reads them, long names, truncated and damaged archives.

#include <gtest/gtest.h>

#include <microtar.h>

#include "host_run.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string run(const std::string& command) {
    const host_run::Result result = host_run::run_shell(command);
    EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
    return result.output;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string random_bytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for(char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// FNV-1a (64 bits) of the bytes, in hexadecimal, as the python3 listing computes it.
std::string digest(const std::string& bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for(unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3ull;
    char text[17];
    snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// The archive in memory behind the four operations.
struct MemoryStream {
    std::string data;
    size_t pos = 0;
    int closes = 0;
};

int mem_read(void* stream, void* data, unsigned size) {
    auto* s = static_cast<MemoryStream*>(stream);
    if(s->pos + size > s->data.size()) return MTAR_EREADFAIL;
    memcpy(data, s->data.data() + s->pos, size);
    s->pos += size;
    return MTAR_ESUCCESS;
}

int mem_write(void*, const void*, unsigned) {
    return MTAR_EWRITEFAIL;
}

int mem_seek(void* stream, unsigned offset) {
    auto* s = static_cast<MemoryStream*>(stream);
    if(offset > s->data.size()) return MTAR_ESEEKFAIL;
    s->pos = offset;
    return MTAR_ESUCCESS;
}

int mem_close(void* stream) {
    static_cast<MemoryStream*>(stream)->closes++;
    return MTAR_ESUCCESS;
}

const mtar_ops_t kMemoryOps = {mem_read, mem_write, mem_seek, mem_close};

// One line per entry: name (without a folder's "/"), type character, size and the digest of
// the data (regular files).
struct Walk {
    int result = 0;
    std::string listing;
};

int list_entry(mtar_t* tar, const mtar_header_t* header, void* arg) {
    auto* walk = static_cast<Walk*>(arg);
    std::string data;
    if(header->type == MTAR_TREG) {
        char piece[700]; // not a divisor of the block size: pieces cross blocks
        while(!mtar_eof_data(tar)) {
            const int n = mtar_read_data(tar, piece, sizeof(piece));
            if(n <= 0) return n < 0 ? n : MTAR_EFAILURE;
            data.append(piece, n);
        }
    }
    std::string name = header->name;
    if(header->type == MTAR_TDIR && name.ends_with('/')) name.pop_back();
    walk->listing +=
        name + " " + static_cast<char>(header->type) + " " + std::to_string(header->size) + " " + digest(data) + "\n";
    return 0;
}

Walk walk_archive(const std::string& archive) {
    MemoryStream stream{archive};
    mtar_t tar;
    EXPECT_EQ(mtar_init(&tar, 'r', &kMemoryOps, &stream), MTAR_ESUCCESS);
    Walk walk;
    walk.result = mtar_foreach(&tar, list_entry, &walk);
    EXPECT_EQ(mtar_close(&tar), MTAR_ESUCCESS);
    EXPECT_EQ(stream.closes, 1);
    EXPECT_FALSE(mtar_is_open(&tar));
    return walk;
}

// python3's own reading of the archive, in the same form as the walk.
const char* kPythonListing = R"(
import sys, tarfile
def fnv(data):
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xffffffffffffffff
    return '%016x' % h
with tarfile.open(sys.argv[1], 'r:') as t:
    for m in t.getmembers():
        data = t.extractfile(m).read() if m.isreg() else b''
        print(m.name, m.type.decode() if m.type != b'\0' else '0', m.size if m.isreg() else 0, fnv(data))
)";

// Writes `text` into a header field and recomputes the checksum.
void patch_header(std::string& archive, size_t header, size_t offset, const std::string& text) {
    archive.replace(header + offset, text.size(), text);
    std::string block = archive.substr(header, 512);
    block.replace(148, 8, 8, ' ');
    unsigned sum = 0;
    for(unsigned char c : block) sum += c;
    char field[8];
    snprintf(field, sizeof(field), "%06o", sum);
    archive.replace(header + 148, 8, std::string(field, 7) + " ");
}

class TarArchives : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/microtar_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::ofstream(dir_ + "/list.py") << kPythonListing;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // A tree with folders, files around the block size, a 99-character name and entries of
    // other types: a symbolic link, a hard link and a FIFO.
    void make_tree() {
        const std::string root = dir_ + "/tree";
        std::filesystem::create_directories(root + "/d/sub");
        const size_t sizes[] = {0, 1, 511, 512, 513, 20000};
        for(size_t i = 0; i < std::size(sizes); i++) {
            std::ofstream(root + "/d/f" + std::to_string(sizes[i]), std::ios::binary) << random_bytes(sizes[i], i);
        }
        std::ofstream(root + "/d/sub/" + std::string(99 - 6, 'n'), std::ios::binary) << "long name";
        run("cd " + root + " && ln -s f1 d/link && ln d/f1 d/hard && mkfifo d/fifo");
    }

    std::string archive(const std::string& command) {
        run("cd " + dir_ + "/tree && " + command);
        return read_file(dir_ + "/a.tar");
    }

    std::string python_listing() { return run("python3 " + dir_ + "/list.py " + dir_ + "/a.tar"); }

    std::string dir_;
};

TEST_F(TarArchives, EveryEntryReadsAsPythonReadsIt) {
    make_tree();
    const struct {
        const char* writer;
        const char* command;
    } kWriters[] = {
        {"GNU tar, gnu format", "tar --format=gnu --sort=name -cf ../a.tar d"},
        {"GNU tar, ustar format", "tar --format=ustar --sort=name -cf ../a.tar d"},
        {"GNU tar, v7 format", "tar --format=v7 --sort=name -cf ../a.tar d/f0 d/f513 d/f20000"},
        {"python3, ustar format",
         "python3 -c \"import tarfile; t=tarfile.open('../a.tar','w',format=tarfile.USTAR_FORMAT); t.add('d'); "
         "t.close()\""},
        {"python3, gnu format", "python3 -c \"import tarfile; "
                                "t=tarfile.open('../a.tar','w',format=tarfile.GNU_FORMAT); t.add('d'); t.close()\""},
    };
    for(const auto& writer : kWriters) {
        SCOPED_TRACE(writer.writer);
        const std::string tar = archive(writer.command);
        const Walk walk = walk_archive(tar);
        EXPECT_EQ(walk.result, MTAR_ESUCCESS);
        EXPECT_EQ(walk.listing, python_listing());
        // Folders, regular files and the three other kinds all appear.
        for(const char* kind : {" 5 ", " 0 20000 ", " 2 ", " 1 ", " 6 "}) {
            if(std::string(writer.writer).find("v7") != std::string::npos && kind[1] != '0') continue;
            EXPECT_NE(walk.listing.find(kind), std::string::npos) << kind << "\n" << walk.listing;
        }
    }
}

TEST_F(TarArchives, UstarPrefixJoinsTheNameAndLongNameRecordsAreEntriesOfTheirOwn) {
    const std::string folder(120, 'p');
    std::filesystem::create_directories(dir_ + "/tree/" + folder);
    std::ofstream(dir_ + "/tree/" + folder + "/file.bin", std::ios::binary) << "deep";

    // ustar: the 120-character folder goes into the prefix field.
    std::string tar = archive("tar --format=ustar -cf ../a.tar " + folder + "/file.bin");
    Walk walk = walk_archive(tar);
    EXPECT_EQ(walk.result, MTAR_ESUCCESS);
    EXPECT_EQ(walk.listing, folder + "/file.bin 0 4 " + digest("deep") + "\n");

    // gnu: a long-name record ('L', its data the name) comes first; the entry's own name field
    // holds only the first 100 characters.
    tar = archive("tar --format=gnu -cf ../a.tar " + folder + "/file.bin");
    walk = walk_archive(tar);
    EXPECT_EQ(walk.result, MTAR_ESUCCESS);
    const std::string long_name = folder + "/file.bin";
    EXPECT_EQ(walk.listing.substr(0, walk.listing.find('\n')),
              "././@LongLink L " + std::to_string(long_name.size() + 1) + " " + digest(""));
    EXPECT_NE(walk.listing.find(long_name.substr(0, 100) + " 0 4 "), std::string::npos) << walk.listing;
}

TEST_F(TarArchives, FullPrefixAndFullNameKeepTheirTerminatorInsideTheName) {
    std::filesystem::create_directories(dir_ + "/tree");
    run("cd " + dir_ + "/tree && ln -s target link");
    std::string tar = archive("tar --format=ustar -cf ../a.tar link");
    // Both fields filled to their last byte, no terminator in either: 155 + "/" + 100.
    patch_header(tar, 0, 345, std::string(155, 'p'));
    patch_header(tar, 0, 0, std::string(100, 'n'));

    MemoryStream stream{tar};
    mtar_t tar_state;
    ASSERT_EQ(mtar_init(&tar_state, 'r', &kMemoryOps, &stream), MTAR_ESUCCESS);
    mtar_header_t header;
    ASSERT_EQ(mtar_read_header(&tar_state, &header), MTAR_ESUCCESS);
    EXPECT_EQ(std::string(header.name), std::string(155, 'p') + "/" + std::string(100, 'n'));
    EXPECT_STREQ(header.linkname, "target"); // the field after the name is untouched
    mtar_close(&tar_state);
}

TEST_F(TarArchives, FindAndPiecewiseReading) {
    make_tree();
    const std::string tar = archive("tar --format=gnu --sort=name -cf ../a.tar d");
    MemoryStream stream{tar};
    mtar_t tar_state;
    ASSERT_EQ(mtar_init(&tar_state, 'r', &kMemoryOps, &stream), MTAR_ESUCCESS);
    EXPECT_EQ(mtar_access_mode(&tar_state), 'r');

    mtar_header_t header;
    ASSERT_EQ(mtar_find(&tar_state, "d/f513", &header), MTAR_ESUCCESS);
    EXPECT_EQ(header.size, 513u);
    EXPECT_EQ(header.type, unsigned(MTAR_TREG));
    std::string data;
    char piece[100];
    int n = 0;
    while((n = mtar_read_data(&tar_state, piece, sizeof(piece))) > 0) data.append(piece, n);
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(mtar_eof_data(&tar_state));
    EXPECT_EQ(data, random_bytes(513, 4));

    // Reading a header again after the data does not move to the next entry.
    ASSERT_EQ(mtar_read_header(&tar_state, &header), MTAR_ESUCCESS);
    EXPECT_STREQ(header.name, "d/f513");
    EXPECT_EQ(mtar_find(&tar_state, "d/missing", &header), MTAR_ENOTFOUND);
    ASSERT_EQ(mtar_find(&tar_state, "d/f1", &header), MTAR_ESUCCESS); // behind the entry found before
    EXPECT_EQ(mtar_read_data(&tar_state, piece, sizeof(piece)), 1);
    mtar_close(&tar_state);
    EXPECT_EQ(mtar_read_header(&tar_state, &header), MTAR_EFAILURE);
}

// A walk that reads every entry's data, as the unpacking does.
int read_everything(const std::string& archive) {
    MemoryStream stream{archive};
    mtar_t tar;
    mtar_init(&tar, 'r', &kMemoryOps, &stream);
    Walk walk;
    const int result = mtar_foreach(&tar, list_entry, &walk);
    mtar_close(&tar);
    return result;
}

TEST_F(TarArchives, TruncatedArchivesFailUnlessAnEndRecordIsLeft) {
    make_tree();
    const std::string tar = archive("tar --format=gnu --sort=name -b 1 -cf ../a.tar d");
    // GNU tar ends the archive with two zero blocks (with a record size of one block).
    const size_t entries_end = tar.size() - 1024;
    ASSERT_EQ(tar.substr(entries_end), std::string(1024, '\0'));
    ASSERT_EQ(read_everything(tar), MTAR_ESUCCESS);
    for(size_t cut = 0; cut < tar.size(); cut += (cut < 2048 ? 100 : 1531)) {
        SCOPED_TRACE(cut);
        const int result = read_everything(tar.substr(0, cut));
        if(cut >= entries_end + 512) {
            EXPECT_EQ(result, MTAR_ESUCCESS);
        } else {
            EXPECT_LT(result, 0);
        }
    }
    for(size_t cut : {entries_end, entries_end + 511, entries_end - 1, size_t(512), size_t(1)}) {
        SCOPED_TRACE(cut);
        EXPECT_LT(read_everything(tar.substr(0, cut)), 0);
    }
}

TEST_F(TarArchives, DamagedHeadersEndTheWalkWithAnError) {
    std::filesystem::create_directories(dir_ + "/tree");
    std::ofstream(dir_ + "/tree/a", std::ios::binary) << random_bytes(1000, 1);
    std::ofstream(dir_ + "/tree/b", std::ios::binary) << random_bytes(10, 2);
    const std::string tar = archive("tar --format=gnu -cf ../a.tar a b");
    const size_t second = 512 + 1024;

    const struct {
        const char* damage;
        size_t header;
        size_t offset;
        std::string text;
        bool keep_checksum; // false: the checksum is recomputed over the damage
        int expected;
    } kDamages[] = {
        {"a name byte changed", 0, 0, "A", true, MTAR_EBADCHKSUM},
        {"checksum field not a number", 0, 148, "zzzzzz", true, MTAR_EBADCHKSUM},
        {"second header's type changed", second, 156, "5", true, MTAR_EBADCHKSUM},
        {"size beyond 32 bits", 0, 124, "77777777777", false, MTAR_EFAILURE},
        {"size not octal", 0, 124, "0000000009x", false, MTAR_EFAILURE},
        {"size in base 256 beyond 32 bits", 0, 124, std::string("\x80\0\0\0\0\0\0\1\0\0\0\0", 12), false,
         MTAR_EFAILURE},
        {"size larger than the archive", second, 124, "00000100000", false, MTAR_EREADFAIL},
    };
    for(const auto& damage : kDamages) {
        SCOPED_TRACE(damage.damage);
        std::string damaged = tar;
        if(damage.keep_checksum) {
            damaged.replace(damage.header + damage.offset, damage.text.size(), damage.text);
        } else {
            patch_header(damaged, damage.header, damage.offset, damage.text);
        }
        EXPECT_EQ(read_everything(damaged), damage.expected);
    }

    // A size just under 4 GiB: stepping over its data would wrap the 32-bit position.
    std::string huge = tar;
    patch_header(huge, 0, 124, "37777777000");
    MemoryStream stream{huge};
    mtar_t tar_state;
    mtar_init(&tar_state, 'r', &kMemoryOps, &stream);
    mtar_header_t header;
    ASSERT_EQ(mtar_read_header(&tar_state, &header), MTAR_ESUCCESS);
    EXPECT_EQ(header.size, 0xFFFFFE00u);
    EXPECT_EQ(mtar_next(&tar_state), MTAR_EFAILURE);
    mtar_close(&tar_state);
}

TEST_F(TarArchives, SetUpAndMisuse) {
    mtar_t tar;
    MemoryStream stream;
    EXPECT_EQ(mtar_init(&tar, 'x', &kMemoryOps, &stream), MTAR_EFAILURE);
    EXPECT_EQ(mtar_init(nullptr, 'r', &kMemoryOps, &stream), MTAR_EFAILURE);
    ASSERT_EQ(mtar_init(&tar, 'w', &kMemoryOps, &stream), MTAR_ESUCCESS);
    EXPECT_EQ(mtar_access_mode(&tar), 'w');
    EXPECT_TRUE(mtar_is_open(&tar));
    mtar_header_t header;
    EXPECT_EQ(mtar_read_header(&tar, &header), MTAR_EFAILURE); // not for reading
    EXPECT_EQ(mtar_close(&tar), MTAR_ESUCCESS);
    EXPECT_EQ(mtar_close(&tar), MTAR_EFAILURE);
    EXPECT_EQ(stream.closes, 1);
    EXPECT_STREQ(mtar_strerror(MTAR_EBADCHKSUM), "bad checksum");
    // An empty archive (end record only) is a walk with no entries.
    EXPECT_EQ(read_everything(std::string(1024, '\0')), MTAR_ESUCCESS);
}

} // namespace
