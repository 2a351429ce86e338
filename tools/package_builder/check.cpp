/*
 * Checks an update package on a volume the way the device reads it. check_package follows the
 * pointer file to a manifest under /ext, parses its top-level JSON members with JsonReader, then
 * checks the version, the target, the stage file's CRC and every named file. It hands the DFU file
 * to check_dfuse, which checks the DfuSe prefix, CRC, suffix and ids. Only when all of those pass
 * does check_elements walk the targets and elements against the flash layout. Problems are
 * collected as sentences; where a missing piece makes later checks meaningless, a single problem
 * is returned at once.
 */
#include "check.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>

#include "package.hpp"

namespace package_builder {
namespace {

// The top-level members of a JSON object: strings and numbers kept, anything else typed.
struct JsonValue {
    // Other covers true, false, null, objects and arrays, none of which keep any content.
    enum Kind { String, Number, Other } kind = Other;
    std::string text;
    double number = 0;
};

// A recursive-descent parser over a borrowed string with one cursor, `at_`; any syntax error is
// thrown as runtime_error.
class JsonReader {
public:
    explicit JsonReader(const std::string& text) : text_(text) {}

    // Keys are lower-cased: the device matches them without regard to case.
    std::map<std::string, JsonValue> object() {
        std::map<std::string, JsonValue> members;
        expect('{');
        // An empty object {} yields an empty map.
        if(peek() == '}') {
            at_++;
        } else {
            for(;;) {
                std::string key = string();
                std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
                expect(':');
                JsonValue value = any();
                members.emplace(key, value); // the first of two equal keys counts
                if(peek() == ',') {
                    at_++;
                    continue;
                }
                expect('}');
                break;
            }
        }
        // Any non-space text after the closing brace fails the whole parse.
        if(peek() != '\0') throw std::runtime_error("text after the object");
        return members;
    }

private:
    // Skips white space and returns the next character without consuming it, or '\0' at the end of
    // the text.
    char peek() {
        while(at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) at_++;
        return at_ < text_.size() ? text_[at_] : '\0';
    }

    void expect(char c) {
        // The reported offset is after the skipped white space.
        if(peek() != c) throw std::runtime_error(std::string("expected '") + c + "' at offset " + std::to_string(at_));
        at_++;
    }

    std::string string() {
        expect('"');
        std::string out;
        while(at_ < text_.size() && text_[at_] != '"') {
            char c = text_[at_++];
            if(c == '\\') {
                // A backslash as the last character leaves the loop, and the closing expect then
                // throws.
                if(at_ >= text_.size()) break;
                const char e = text_[at_++];
                static const std::string kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
                if(const size_t i = kFrom.find(e); i != std::string::npos) {
                    c = kTo[i];
                } else if(e == 'u' && at_ + 4 <= text_.size()) {
                    c = static_cast<char>(std::stoi(text_.substr(at_, 4), nullptr, 16));
                    at_ += 4;
                } else {
                    throw std::runtime_error("bad escape in a string");
                }
            }
            out += c;
        }
        expect('"');
        return out;
    }

    JsonValue any() {
        JsonValue value;
        const char c = peek();
        if(c == '"') {
            value.kind = JsonValue::String;
            value.text = string();
        } else if(c == '{' || c == '[') {
            skip_nested();
        } else if(c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
            size_t used = 0;
            // stod reads from the cursor and `used` tells how far, e.g. "12," gives 12 with used
            // 2.
            value.number = std::stod(text_.substr(at_), &used);
            value.kind = JsonValue::Number;
            at_ += used;
        } else {
            // A literal is matched as a prefix, so in "trueX" only "true" is consumed and the
            // caller's next expect fails at X.
            for(const char* word : {"true", "false", "null"}) {
                if(text_.compare(at_, strlen(word), word) == 0) {
                    at_ += strlen(word);
                    return value;
                }
            }
            throw std::runtime_error("unexpected character at offset " + std::to_string(at_));
        }
        return value;
    }

    // Consumes one balanced object or array by recursing through string and any; nested values are
    // syntax-checked and then discarded.
    void skip_nested() {
        const char open = text_[at_++];
        const char close = open == '{' ? '}' : ']';
        if(peek() == close) {
            at_++;
            return;
        }
        for(;;) {
            if(open == '{') {
                string();
                expect(':');
            }
            any();
            if(peek() == ',') {
                at_++;
                continue;
            }
            expect(close);
            return;
        }
    }

    // Only a reference is kept, so the reader must not outlive its text; in check_package the
    // temporary string lasts until object() returns.
    const std::string& text_;
    size_t at_ = 0;
};

// Formats as upper-case hex with a 0x prefix, e.g. 2748 gives "0xABC".
std::string hex(uint32_t value) {
    std::ostringstream out;
    out << "0x" << std::hex << std::uppercase << value;
    return out.str();
}

// The device takes a number only when it is a whole number that fits 32 unsigned bits.
bool exact_u32(const JsonValue& value) {
    // 4294967296.0 is 2^32: 4294967295 passes, while 4294967296, -1 and 1.5 fail.
    return value.kind == JsonValue::Number && value.number >= 0 && value.number < 4294967296.0 &&
           std::floor(value.number) == value.number;
}

// The text without leading and trailing white space and the given characters, as the device
// joins a package file's name to the manifest's folder.
std::string trim(const std::string& text, const std::string& also) {
    // For example, trim(" /a/b/ ", "/") gives "a/b".
    const auto cut = [&](char c) {
        return std::isspace(static_cast<unsigned char>(c)) || also.find(c) != std::string::npos;
    };
    size_t first = 0, last = text.size();
    while(first < last && cut(text[first])) first++;
    while(last > first && cut(text[last - 1])) last--;
    return text.substr(first, last - first);
}

// The device refuses a larger manifest.
constexpr uint64_t kManifestMaxSize = 64 * 1024;

void check_elements(const std::vector<uint8_t>& file, const CheckOptions& options, std::vector<std::string>& problems) {
    const FlashLayout& flash = options.flash;
    // check_dfuse has already made sure the file holds both a prefix and a suffix, so this
    // subtraction cannot go below zero.
    const size_t end = file.size() - kDfuSuffixSize;
    size_t at = kDfuPrefixSize;
    // file[10] is the target count byte, which check_dfuse has already checked is nonzero.
    for(unsigned target = 0; target < file[10]; target++) {
        if(at + kDfuTargetPrefixSize > end) {
            problems.push_back("target " + std::to_string(target) + " is cut short");
            return;
        }
        // The element count is read at offset 270 of the target prefix before the cursor moves
        // past it.
        const uint32_t elements = read_le32(file, at + 270);
        at += kDfuTargetPrefixSize;
        for(uint32_t e = 0; e < elements; e++) {
            if(at + kDfuElementHeaderSize > end) {
                problems.push_back("element " + std::to_string(e) + " of target " + std::to_string(target) +
                                   " is cut short");
                return;
            }
            const uint32_t address = read_le32(file, at);
            // Widening to 64 bits keeps address plus size from wrapping: 0xFFFFFF00 plus 0x200
            // stays above free_end instead of becoming a small address.
            const uint64_t size = read_le32(file, at + 4);
            const uint64_t last = address + size;
            const std::string name = "element at " + hex(address) + " (" + std::to_string(size) + " bytes)";
            // Only the first failing check is reported for each element.
            if(address % flash.page_size != 0) {
                problems.push_back(name + " does not start on a flash page: the flash write fails");
            } else if(address < flash.base || last > flash.free_end) {
                problems.push_back(name + " is not inside the flash (" + hex(flash.base) + " - " + hex(flash.free_end) +
                                   "): it is skipped");
            } else if(size > 0 && (last - 1 - flash.base) / flash.page_size >= flash.addressable_pages) {
                problems.push_back(name + " reaches beyond page " + std::to_string(flash.addressable_pages - 1) +
                                   ": the flash write fails");
            }
            // Skips the element's header and its payload.
            at += kDfuElementHeaderSize + size;
            if(at > end) {
                problems.push_back(name + " runs past the end of the file");
                return;
            }
        }
    }
    // Bytes left between the last element and the suffix.
    if(at != end) problems.push_back(std::to_string(end - at) + " bytes after the last element");
}

} // namespace

std::vector<std::string> check_dfuse(const std::vector<uint8_t>& file, const CheckOptions& options) {
    std::vector<std::string> problems;
    // Returns at once, because the checks below index into the prefix and the suffix.
    if(file.size() < kDfuPrefixSize + kDfuSuffixSize) return {"the DFU file is too short for a prefix and a suffix"};
    if(crc32(0, file) != 0xFFFFFFFFu) problems.push_back("the DFU file's CRC is wrong");
    if(std::string(file.begin(), file.begin() + 5) != "DfuSe")
        problems.push_back("the DFU file has no DfuSe signature");
    if(file[5] != 1) problems.push_back("the DFU prefix version is not 1");
    // DFUImageSize at offset 6 counts everything except the suffix.
    if(read_le32(file, 6) != file.size() - kDfuSuffixSize)
        problems.push_back("DFUImageSize is not the file size minus 16");
    if(file[10] == 0) problems.push_back("the DFU file has no targets");
    const size_t suffix = file.size() - kDfuSuffixSize;
    // The suffix length byte is at offset 11 of the suffix.
    if(file[suffix + 11] != kDfuSuffixSize) problems.push_back("the DFU suffix length is not 16");
    if(read_le16(file, suffix + 6) != 0x011A) problems.push_back("bcdDFU is not 0x011A");
    // Little-endian ids at suffix offsets 4, 2 and 0: vendor, product and device.
    if(read_le16(file, suffix + 4) != options.dfu_ids.vendor ||
       read_le16(file, suffix + 2) != options.dfu_ids.product || read_le16(file, suffix) != options.dfu_ids.device) {
        problems.push_back("the DFU suffix's vendor, product or device id is not the device's");
    }
    // Elements are walked only when the headers are sound, because the walk relies on file[10] and
    // on the file's size.
    if(problems.empty()) check_elements(file, options, problems);
    return problems;
}

// Exceptions from the volume or the parser end up as one more problem after the ones already
// found.
std::vector<std::string> check_package(Volume& volume, const CheckOptions& options) {
    std::vector<std::string> problems;
    try {
        const std::optional<std::vector<uint8_t>> pointer = volume.read(kPointerName);
        if(!pointer) return {std::string("there is no pointer file /ext/") + kPointerName};
        if(pointer->empty()) return {"the pointer file is empty"};
        // Only the first kPointerMaxPath bytes are used, as on the device.
        const std::string manifest_path(pointer->begin(),
                                        pointer->begin() + std::min(pointer->size(), kPointerMaxPath));
        const std::string root = "/ext/";
        // Extra slashes after /ext/ are skipped: "/ext//upd/m.json" gives "upd/m.json", while
        // "/ext/" or "/ext///" gives npos and is rejected.
        const size_t name_start = manifest_path.find_first_not_of('/', root.size());
        if(manifest_path.compare(0, root.size(), root) != 0 || name_start == std::string::npos) {
            return {"the pointer file's '" + manifest_path + "' is not a file on /ext"};
        }
        const std::string manifest_file = manifest_path.substr(name_start);

        const std::optional<uint64_t> manifest_size = volume.size(manifest_file);
        if(!manifest_size) {
            std::string problem = "the manifest '" + manifest_path + "' named by the pointer file is missing";
            // The hint is added only when the pointer file was cut short.
            if(pointer->size() > kPointerMaxPath)
                problem += " (the device reads only the first 255 bytes of the pointer file)";
            return {problem};
        }
        if(*manifest_size == 0) return {"the manifest is empty"};
        if(*manifest_size > kManifestMaxSize) {
            return {"the manifest holds " + std::to_string(*manifest_size) +
                    " bytes, more than the device reads (64 KiB)"};
        }
        // If the size was known but the read fails, the empty text then fails the parse with
        // "expected '{'".
        const std::vector<uint8_t> manifest_bytes = volume.read(manifest_file).value_or(std::vector<uint8_t>{});
        std::map<std::string, JsonValue> manifest;
        try {
            manifest = JsonReader(std::string(manifest_bytes.begin(), manifest_bytes.end())).object();
        } catch(const std::exception& error) {
            return {"the manifest is not valid JSON: " + std::string(error.what())};
        }
        // Indexing happens only after count finds the key, so a missing key inserts nothing and
        // yields an Other value.
        const auto member = [&](const char* key) { return manifest.count(key) ? manifest[key] : JsonValue{}; };
        const auto text = [&](const char* key) {
            const JsonValue value = member(key);
            // A member that is not a string reads as empty, the same as a missing one.
            return value.kind == JsonValue::String ? value.text : std::string();
        };

        const JsonValue version = member("version");
        // Must be exactly 1; written as 1.0 it also parses to 1 and passes.
        if(!exact_u32(version) || version.number != 1) problems.push_back("the manifest version is not the number 1");
        // The device keeps the low byte of the number.
        const JsonValue target = member("target");
        // For example, a target of 0x105 passes when options.target is 5.
        if(!exact_u32(target) || (static_cast<uint32_t>(target.number) & 0xFFu) != options.target) {
            problems.push_back("the manifest's target is not the number " + std::to_string(options.target));
        }
        const size_t slash = manifest_file.rfind('/');
        // The folder keeps its trailing slash: "upd/m.json" gives "upd/", and a manifest at the
        // top level gives "".
        const std::string folder = slash == std::string::npos ? "" : manifest_file.substr(0, slash + 1);
        // For example, " /a.bin" in folder "upd/" gives "upd/a.bin".
        const auto package_file = [&](const std::string& relative) { return folder + trim(relative, "/"); };

        const std::string stage = text("updater_stage");
        const std::optional<std::vector<uint8_t>> stage_bytes =
            stage.empty() ? std::nullopt : volume.read(package_file(stage));
        if(stage.empty()) {
            problems.push_back("the manifest names no updater stage file");
        } else if(!stage_bytes) {
            problems.push_back("the stage file " + stage + " is missing");
        } else {
            const JsonValue crc = member("updater_stage_crc32");
            const uint32_t actual = crc32(0, *stage_bytes);
            // The actual CRC is reported in decimal.
            if(!exact_u32(crc) || static_cast<uint32_t>(crc.number) != actual) {
                problems.push_back("the stage file's CRC-32 is " + std::to_string(actual) +
                                   ", not the manifest's value");
            }
        }
        // These files are optional: each is checked only when named, and only for being present.
        for(const char* key : {"updater_resources", "updater_sil_fw", "updater_sil_radio_fw"}) {
            const std::string name = text(key);
            if(!name.empty() && !volume.size(package_file(name))) {
                problems.push_back(std::string(key) + " names " + name + ", which is missing");
            }
        }
        const std::string dfu = text("updater_dfu");
        // The DFU file is optional; when present, its problems are merged into this list.
        if(!dfu.empty()) {
            const std::optional<std::vector<uint8_t>> dfu_bytes = volume.read(package_file(dfu));
            if(!dfu_bytes) {
                problems.push_back("the DFU file " + dfu + " is missing");
            } else {
                for(const std::string& problem : check_dfuse(*dfu_bytes, options)) problems.push_back(problem);
            }
        }
    } catch(const std::exception& error) {
        problems.push_back(error.what());
    }
    return problems;
}

} // namespace package_builder
