// Fresh image statics for every world. The device starts from the image's initial data on every
// reset; a process that runs many worlds against one loaded image does the same by keeping the
// load-time contents of the image's writable segments (after its constructors ran) and putting
// them back when a new world is created. Under AddressSanitizer the shadow of those segments
// (the image heap's poisoning among it) goes back with them.
#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fiber.h"
#include "sim_state.h"

#ifdef VESK_SIM_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace vesk::sim {
namespace {

constexpr size_t kPageWords = 512; // 4 KiB

// The load-time contents of a writable segment (whole words: they are 8-aligned in practice),
// by 4 KiB page: only pages holding a non-zero word are kept. The image's heap and its other
// zero-initialised data are most of the segment, and a boot loads a fresh image every time.
struct Segment {
    uintptr_t start;
    size_t words;
    uintptr_t zero_from;              // where the zero-initialised part (beyond the file's bytes) begins
    std::vector<uint32_t> kept_pages; // ascending
    std::vector<uint64_t> kept_words; // their contents, one page after the other
    std::vector<uint8_t> shadow;
};

struct Image {
    std::string name;
    uintptr_t base;
    uintptr_t first, last; // all its segments
    std::vector<Segment> segments;
    bool seen;
};

std::vector<Image>& images() {
    static auto* list = new std::vector<Image>;
    return *list;
}

struct Writable {
    uintptr_t start;
    size_t size;
    uintptr_t zero_from;
};

struct Candidate {
    std::string name;
    uintptr_t base;
    std::vector<Writable> writable;
    uintptr_t first, last; // all its segments
};

// The writable part of every loaded shared object, minus what becomes read-only after
// relocation.
int collect(dl_phdr_info* info, size_t, void* out) {
    if(info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0; // the program itself
    Candidate c{info->dlpi_name, info->dlpi_addr, {}, UINTPTR_MAX, 0};
    uintptr_t relro_start = 0, relro_end = 0;
    for(int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& p = info->dlpi_phdr[i];
        if(p.p_type == PT_GNU_RELRO) {
            relro_start = info->dlpi_addr + p.p_vaddr;
            relro_end = relro_start + p.p_memsz;
        }
    }
    for(int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& p = info->dlpi_phdr[i];
        if(p.p_type != PT_LOAD) continue;
        uintptr_t start = info->dlpi_addr + p.p_vaddr, end = start + p.p_memsz;
        const uintptr_t zero_from = start + p.p_filesz;
        c.first = std::min(c.first, start);
        c.last = std::max(c.last, end);
        if((p.p_flags & PF_W) == 0) continue;
        if(relro_start < end && relro_end > start) {
            if(relro_start > start) c.writable.push_back({start, relro_start - start, zero_from});
            start = std::max(start, relro_end);
        }
        if(end > start) c.writable.push_back({start, end - start, zero_from});
    }
    if(!c.writable.empty()) static_cast<std::vector<Candidate>*>(out)->push_back(std::move(c));
    return 0;
}

// An image is a shared object that defines the marker every image carries (cmake/image_stub.cpp).
bool is_image(const Candidate& c) {
    void* handle = dlopen(c.name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if(handle == nullptr) return false;
    auto marker = reinterpret_cast<uintptr_t>(dlsym(handle, "vesk_sim_image_marker"));
    dlclose(handle);
    return marker >= c.first && marker < c.last;
}

// Plain word accesses: the sanitizer's redzones between globals lie inside these ranges (and
// its memcpy and memset would check them).
#ifdef VESK_SIM_ASAN
__attribute__((no_sanitize_address)) void copy_words(uint64_t* to, const uint64_t* from, size_t words) {
    volatile uint64_t* out = to;
    for(size_t i = 0; i < words; ++i) out[i] = from[i];
}
__attribute__((no_sanitize_address)) void zero_words(uint64_t* to, size_t words) {
    volatile uint64_t* out = to;
    for(size_t i = 0; i < words; ++i) out[i] = 0;
}
#else
void copy_words(uint64_t* to, const uint64_t* from, size_t words) {
    std::memcpy(to, from, words * sizeof(uint64_t));
}
void zero_words(uint64_t* to, size_t words) {
    std::memset(to, 0, words * sizeof(uint64_t));
}
#endif

__attribute__((no_sanitize_address)) bool all_zero(const uint64_t* from, size_t words) {
    uint64_t any = 0;
    for(size_t i = 0; i < words; ++i) any |= from[i];
    return any == 0;
}

#ifdef VESK_SIM_ASAN
uint8_t* shadow_of(uintptr_t address) {
    size_t scale = 0, offset = 0;
    __asan_get_shadow_mapping(&scale, &offset);
    return reinterpret_cast<uint8_t*>((address >> scale) + offset);
}

__attribute__((no_sanitize_address)) void copy_bytes(uint8_t* to, const uint8_t* from, size_t bytes) {
    volatile uint8_t* out = to;
    for(size_t i = 0; i < bytes; ++i) out[i] = from[i];
}
#endif

// The pages of a segment's zero-initialised part that were never touched: not in memory at
// all. Reading them to find that out would map every one of them (most of the image heap).
class Untouched {
public:
    explicit Untouched(const Segment& s) : segment_(s), page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
        first_page_ = s.start & ~(page_ - 1);
        const size_t pages = (s.start + s.words * sizeof(uint64_t) - first_page_ + page_ - 1) / page_;
        resident_.assign(pages, 1);
        if(mincore(reinterpret_cast<void*>(first_page_), pages * page_, resident_.data()) != 0) {
            std::fill(resident_.begin(), resident_.end(), 1);
        }
    }
    // Words [first, first + n) of the segment.
    bool words(size_t first, size_t n) const {
        const uintptr_t from = segment_.start + first * sizeof(uint64_t), to = from + n * sizeof(uint64_t);
        if(from < segment_.zero_from) return false;
        for(uintptr_t p = (from - first_page_) / page_; p <= (to - 1 - first_page_) / page_; ++p) {
            if(resident_[p] & 1) return false;
        }
        return true;
    }

private:
    const Segment& segment_;
    size_t page_;
    uintptr_t first_page_ = 0;
    std::vector<unsigned char> resident_;
};

Segment snapshot(const Writable& range) {
    Segment s{range.start, range.size / sizeof(uint64_t), range.zero_from, {}, {}, {}};
    const auto* words = reinterpret_cast<const uint64_t*>(range.start);
    const Untouched untouched(s);
    for(size_t first = 0; first < s.words; first += kPageWords) {
        const size_t n = std::min(kPageWords, s.words - first);
        if(untouched.words(first, n) || all_zero(words + first, n)) continue;
        s.kept_pages.push_back(static_cast<uint32_t>(first / kPageWords));
        const size_t at = s.kept_words.size();
        s.kept_words.resize(at + n);
        copy_words(s.kept_words.data() + at, words + first, n);
    }
#ifdef VESK_SIM_ASAN
    size_t scale = 0, offset = 0;
    __asan_get_shadow_mapping(&scale, &offset);
    s.shadow.resize((s.words * sizeof(uint64_t)) >> scale);
    copy_bytes(s.shadow.data(), shadow_of(range.start), s.shadow.size());
#endif
    return s;
}

__attribute__((no_sanitize_address)) bool same_words(const uint64_t* a, const uint64_t* b, size_t words) {
    uint64_t differ = 0;
    for(size_t i = 0; i < words; ++i) differ |= a[i] ^ b[i];
    return differ == 0;
}

// Pages a run left as they were are only read: most of the image heap is never touched, and
// writing it would give every one of its pages a copy of its own.
void restore(const Segment& s) {
    auto* words = reinterpret_cast<uint64_t*>(s.start);
    const Untouched untouched(s);
    size_t kept = 0;
    const uint64_t* from = s.kept_words.data();
    for(size_t first = 0; first < s.words; first += kPageWords) {
        const size_t n = std::min(kPageWords, s.words - first);
        if(kept < s.kept_pages.size() && s.kept_pages[kept] == first / kPageWords) {
            if(!same_words(words + first, from, n)) copy_words(words + first, from, n);
            from += n;
            ++kept;
        } else if(!untouched.words(first, n) && !all_zero(words + first, n)) {
            zero_words(words + first, n);
        }
    }
#ifdef VESK_SIM_ASAN
    copy_bytes(shadow_of(s.start), s.shadow.data(), s.shadow.size());
#endif
}

} // namespace

namespace {

// Restores the images known from before (when `restore_known`) and takes the load-time
// contents of those seen for the first time; unloaded ones are forgotten.
void scan(bool restore_known) {
    std::vector<Candidate> loaded;
    dl_iterate_phdr(collect, &loaded);
    for(Image& image : images()) image.seen = false;
    for(Candidate& c : loaded) {
        auto known = std::find_if(images().begin(), images().end(),
                                  [&](const Image& i) { return i.base == c.base && i.name == c.name; });
        if(known != images().end()) {
            known->seen = true;
            if(restore_known) {
                for(const Segment& s : known->segments) restore(s);
            }
            continue;
        }
        if(!is_image(c)) continue;
        Image image{c.name, c.base, c.first, c.last, {}, true};
        for(const Writable& range : c.writable) {
            // A shared object's data is at least word-aligned; anything else is left alone.
            if(range.start % sizeof(uint64_t) == 0) image.segments.push_back(snapshot(range));
        }
        images().push_back(std::move(image));
    }
    std::erase_if(images(), [](const Image& i) { return !i.seen; });
}

} // namespace

void images_start_fresh() {
    scan(true);
}

void images_track_loaded() {
    scan(false);
}

void images_restore(const void* inside) {
    const auto address = reinterpret_cast<uintptr_t>(inside);
    for(const Image& image : images()) {
        if(address < image.first || address >= image.last) continue;
        for(const Segment& s : image.segments) restore(s);
    }
}

} // namespace vesk::sim
