/*
 * Supplies fuzz targets with host versions of the platform's check, log, delay, thread, record and
 * storage calls. Storage is an in-memory tree keyed by full path: reset_storage leaves only the
 * folders /ext and /bkp, targets add entries with put_file and put_folder before calling the code
 * under test, and afterwards they query has_file, created_paths and removed_paths. Each File
 * handle holds its own path, open and writable flags, position and last error. Read, write, seek,
 * size and truncate look its node up by path on every call, so a file removed while open acts as a
 * missing one. Thread and record calls, like storage_get_next_filename, abort, so any input that
 * reaches them is reported as a crash.
 */
#include "fuzz_support.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <map>

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_kernel.h>
#include <vesk/core/vesk_log.h>
#include <vesk/core/vesk_record.h>
#include <vesk/core/vesk_thread.h>

// --- Checks, log and kernel --------------------------------------------------------------

const char* volatile __vesk_check_message;
volatile uint32_t __vesk_check_registers[13];

// The two check markers are compared by address and a null message prints as a fatal error; the
// call then aborts so the input is reported.
extern "C" [[noreturn]] void __vesk_crash_implementation(const char* message) {
    std::fprintf(stderr, "vesk_check failed: %s\n",
                 message == VESK_CHECK_MESSAGE_CHECK    ? "check"
                 : message == VESK_CHECK_MESSAGE_ASSERT ? "assert"
                 : message                              ? message
                                                        : "Fatal Error");
    std::abort();
}

extern "C" void vesk_log_print_format(VeskLogLevel, const char* tag, const char* format, ...) {
    // Formatted in full, so that a format that does not fit its arguments is found.
    char line[512];
    va_list args;
    va_start(args, format);
    // The output is cut at 511 characters and thrown away, and the tag is unused.
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    (void)tag;
}

extern "C" void vesk_delay_ms(uint32_t) {}

// Threads and records are not part of any target: code that reaches them is a finding.
extern "C" {
VeskThread* vesk_thread_alloc_ex(const char*, uint32_t, VeskThreadCallback, void*) {
    std::abort();
}
void vesk_thread_free(VeskThread*) {
    std::abort();
}
void vesk_thread_set_callback(VeskThread*, VeskThreadCallback) {
    std::abort();
}
void vesk_thread_set_state_callback(VeskThread*, VeskThreadStateCallback) {
    std::abort();
}
VeskThreadState vesk_thread_get_state(VeskThread*) {
    std::abort();
}
void vesk_thread_start(VeskThread*) {
    std::abort();
}
bool vesk_thread_join(VeskThread*) {
    std::abort();
}
void* vesk_record_open(const char*) {
    std::abort();
}
void vesk_record_close(const char*) {
    std::abort();
}
uint8_t vesk_hal_version_get_hw_target(void) {
    return 7;
}
void storage_get_next_filename(Storage*, const char*, const char*, const char*, VeskString*, uint8_t) {
    std::abort();
}
}

// --- Storage -------------------------------------------------------------------------------

struct Storage {
    int unused;
};

struct File {
    std::string path;
    bool open = false;
    bool writable = false;
    uint64_t position = 0;
    FS_Error error = FSE_OK;
};

namespace fuzz {
namespace {

// A tree entry is either a folder or a file with its bytes; nesting exists only through path
// prefixes, not through links between entries.
struct Node {
    bool folder = false;
    std::vector<uint8_t> bytes;
};

Storage g_storage;
std::map<std::string, Node> g_tree;
// Paths made by open or mkdir since the last reset; the set below holds the paths erased by
// remove.
std::set<std::string> g_created;
std::set<std::string> g_removed;

std::string parent_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    // Returns everything before the last slash; a path with no slash, or with only a leading one,
    // has "/" as its parent, e.g. "/ext" gives "/" and "/ext/a" gives "/ext".
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

bool parent_exists(const std::string& path) {
    const std::string parent = parent_of(path);
    // The root always counts as existing, even though the tree holds no "/" entry.
    if(parent == "/") return true;
    const auto it = g_tree.find(parent);
    return it != g_tree.end() && it->second.folder;
}

Node* file_node(File* file) {
    const auto it = g_tree.find(file->path);
    // A missing path or a folder yields null, which each caller treats as no file.
    return it == g_tree.end() || it->second.folder ? nullptr : &it->second;
}

} // namespace

void reset_storage() {
    g_tree.clear();
    g_created.clear();
    g_removed.clear();
    g_tree["/ext"].folder = true;
    g_tree["/bkp"].folder = true;
}

void put_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Replaces any existing entry, folder or file, without checking that its parent exists.
    g_tree[path] = Node{false, bytes};
}

void put_folder(const std::string& path) {
    g_tree[path].folder = true;
}

bool has_file(const std::string& path) {
    return g_tree.count(path) != 0;
}

const std::set<std::string>& created_paths() {
    return g_created;
}

const std::set<std::string>& removed_paths() {
    return g_removed;
}

Storage* storage() {
    return &g_storage;
}

// True when path lies below folder part by part: it must start with folder plus a slash, contain
// no ".." part, and name at least one part other than an empty one or "."; slashes and backslashes
// both separate parts. So "/ext/a" is inside "/ext", while "/ext/", "/ext/./" and "/ext/a/../b"
// are not.
bool strictly_inside(const std::string& path, const std::string& folder) {
    if(path.compare(0, folder.size() + 1, folder + "/") != 0) return false;
    bool named = false;
    size_t start = folder.size() + 1;
    for(size_t at = start;; at++) {
        if(at < path.size() && path[at] != '/' && path[at] != '\\') continue;
        const std::string part = path.substr(start, at - start);
        if(part == "..") return false;
        if(!part.empty() && part != ".") named = true;
        if(at >= path.size()) return named;
        start = at + 1;
    }
}

} // namespace fuzz

using fuzz::g_created;
using fuzz::g_removed;
using fuzz::g_tree;

extern "C" {

File* storage_file_alloc(Storage*) {
    return new File;
}

void storage_file_free(File* file) {
    delete file;
}

// The handle is reset before any check, so a failed open leaves it closed with the error recorded;
// a folder is refused whatever the mode.
bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    file->path = path;
    file->position = 0;
    file->writable = access_mode & FSAM_WRITE;
    file->open = false;
    const auto it = g_tree.find(file->path);
    const bool exists = it != g_tree.end();
    if(exists && it->second.folder) {
        file->error = FSE_DENIED;
        return false;
    }
    if(open_mode == FSOM_OPEN_EXISTING && !exists) {
        file->error = FSE_NOT_EXIST;
        return false;
    }
    if(open_mode == FSOM_CREATE_NEW && exists) {
        file->error = FSE_EXIST;
        return false;
    }
    // Any mode other than OPEN_EXISTING creates a missing file, empty, when its parent folder
    // exists, and records it as created.
    if(!exists) {
        if(!fuzz::parent_exists(file->path)) {
            file->error = FSE_NOT_EXIST;
            return false;
        }
        g_tree[file->path] = fuzz::Node{};
        g_created.insert(file->path);
    } else if(open_mode == FSOM_CREATE_ALWAYS) {
        it->second.bytes.clear();
        g_created.insert(file->path);
    }
    // Append mode only starts the position at the end; later writes go wherever the position is.
    if(open_mode == FSOM_OPEN_APPEND) file->position = g_tree[file->path].bytes.size();
    file->open = true;
    file->error = FSE_OK;
    return true;
}

bool storage_file_close(File* file) {
    const bool was_open = file->open;
    file->open = false;
    file->error = was_open ? FSE_OK : FSE_INVALID_PARAMETER;
    return was_open;
}

bool storage_file_is_open(File* file) {
    return file->open;
}

size_t storage_file_read(File* file, void* buff, size_t bytes_to_read) {
    fuzz::Node* node = file->open ? fuzz::file_node(file) : nullptr;
    if(!node) {
        file->error = FSE_INVALID_PARAMETER;
        return 0;
    }
    file->error = FSE_OK;
    // Reading at or past the end returns 0 with no error, so callers tell the end from a failure
    // by the error.
    if(file->position >= node->bytes.size()) return 0;
    const size_t count = std::min<uint64_t>(bytes_to_read, node->bytes.size() - file->position);
    std::memcpy(buff, node->bytes.data() + file->position, count);
    file->position += count;
    return count;
}

size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write) {
    fuzz::Node* node = file->open ? fuzz::file_node(file) : nullptr;
    if(!node || !file->writable) {
        file->error = FSE_DENIED;
        return 0;
    }
    // Writing past the end grows the file, and resize fills any gap left by an earlier seek with
    // zeros.
    if(node->bytes.size() < file->position + bytes_to_write) node->bytes.resize(file->position + bytes_to_write);
    std::memcpy(node->bytes.data() + file->position, buff, bytes_to_write);
    file->position += bytes_to_write;
    file->error = FSE_OK;
    return bytes_to_write;
}

bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    fuzz::Node* node = file->open ? fuzz::file_node(file) : nullptr;
    if(!node) {
        file->error = FSE_INVALID_PARAMETER;
        return false;
    }
    // As the card's backend: a relative seek only moves forward, and the position stops at
    // the end of a file open for reading.
    uint64_t target = from_start ? offset : file->position + offset;
    // A writable file may seek beyond its end; a later write then zero-fills the gap.
    if(!file->writable && target > node->bytes.size()) target = node->bytes.size();
    file->position = target;
    file->error = FSE_OK;
    return true;
}

uint64_t storage_file_tell(File* file) {
    return file->position;
}

uint64_t storage_file_size(File* file) {
    // Works on a closed handle too, by its path, and gives 0 for a missing file or a folder.
    fuzz::Node* node = fuzz::file_node(file);
    return node ? node->bytes.size() : 0;
}

bool storage_file_eof(File* file) {
    return file->position >= storage_file_size(file);
}

bool storage_file_truncate(File* file) {
    fuzz::Node* node = file->open ? fuzz::file_node(file) : nullptr;
    if(!node || !file->writable) return false;
    node->bytes.resize(file->position);
    return true;
}

bool storage_file_exists(Storage*, const char* path) {
    const auto it = g_tree.find(path);
    return it != g_tree.end() && !it->second.folder;
}

FS_Error storage_file_get_error(File* file) {
    return file->error;
}

const char* storage_error_get_desc(FS_Error) {
    return "error";
}

bool storage_simply_mkdir(Storage*, const char* path) {
    const auto it = g_tree.find(path);
    // An existing folder counts as success and an existing file as failure.
    if(it != g_tree.end()) return it->second.folder;
    if(!fuzz::parent_exists(path)) return false;
    g_tree[path].folder = true;
    g_created.insert(path);
    return true;
}

FS_Error storage_common_remove(Storage*, const char* path) {
    const auto it = g_tree.find(path);
    if(it == g_tree.end()) return FSE_NOT_EXIST;
    // A folder with anything beneath it is refused: in sorted order, the first key at or after
    // "path/" starts with that prefix exactly when a child exists.
    if(it->second.folder) {
        const std::string prefix = std::string(path) + "/";
        const auto child = g_tree.lower_bound(prefix);
        if(child != g_tree.end() && child->first.compare(0, prefix.size(), prefix) == 0) return FSE_DENIED;
    }
    g_tree.erase(it);
    g_removed.insert(path);
    return FSE_OK;
}

} // extern "C"
