// The internal flash controller and its array: unlock key sequences and locks, page erase
// in either bank, programming through a write buffer of one quad-word (or eight in burst
// mode) that opens a write window (WDW) until it is full and then stays busy (BSY) for the
// programming time, programming errors for cells that are not erased and for sequence,
// alignment and size faults, and option-byte programming with the reload that resets the
// chip. The array and the stored option bits survive resets.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <array>
#include <memory>

#include "../../../device/vesk_hal/flash/vesk_hal_flash_regs.h"
#include "vesk_sim.h"
#include "vesk_sim_flash.h"

namespace {

// Two banks, each half of size_bytes(); kLazyBlock is the granule of the lazy erase in bytes_at;
// kNever is an operation count no counter reaches in a run.
constexpr uint32_t kArraySize = 4u * 1024 * 1024;
constexpr uint32_t kLazyBlock = 4u * 1024;
constexpr uint32_t kPageSize = 8192;
// 4096 KiB, the whole array.
constexpr uint16_t kDefaultSizeKib = 4096;
constexpr uint32_t kNever = UINT32_MAX;
// Only these status bits clear by writing 1 to NSSR; BSY and WDW follow the operation.
constexpr uint32_t kStickyFlags = VESK_FLASH_NSSR_EOP | VESK_FLASH_NSSR_ERRORS | VESK_FLASH_NSSR_OPTWERR;
// Bits a control write stores; STRT, OPTSTRT and OBL_LAUNCH act on the write but are not stored,
// and the lock bits are handled apart.
constexpr uint32_t kControlBits = VESK_FLASH_NSCR_PG | VESK_FLASH_NSCR_PER | VESK_FLASH_NSCR_PNB |
                                  VESK_FLASH_NSCR_BKER | VESK_FLASH_NSCR_BWR | VESK_FLASH_NSCR_EOPIE;
// 1.5 ms page erase, 100 µs quad-word, 360 µs burst, 5 ms option programming.
constexpr VeskSimFlashTimings kDefaultTimings = {
    .erase_ns = 1500000, .quad_word_ns = 100000, .burst_ns = 360000, .option_ns = 5000000};

struct Fault {
    uint32_t flags = 0;
    // The fault takes effect when its counter equals at_operation.
    uint32_t at_operation = kNever; // counted in completed operations
};

struct Flash {
    // Survives resets.
    // Allocated by the first world that keeps the array in memory (a file-backed array needs none),
    // and erased block by block when first touched: a run writes a few pages of the 4 MiB, and
    // erasing all of it up front would give the host every page of it.
    std::unique_ptr<uint8_t[]> memory;
    // One entry per 4 KiB block, cleared each new world for an in-memory array.
    std::array<bool, kArraySize / kLazyBlock> erased_yet{};
    uint8_t* array = nullptr;
    bool file_backed = false;
    // As the FLASHSIZE word reads; 0 and 0xFFFF mean the whole array.
    uint16_t size_word = kDefaultSizeKib;
    std::array<uint8_t, VESK_FLASH_OTP_SIZE> otp{};
    uint32_t stored_optr = 0;
    VeskSimFlashTimings timings = kDefaultTimings;
    // hold: flags that stick in status from a given completed count on; fail: the operation
    // starting at that count fails with its flags and changes nothing.
    Fault hold, fail;
    // The erase (or program window) that starts after `at_operation` more of its kind failed.
    Fault fail_erase, fail_program;
    uint32_t erases_started = 0, programs_started = 0;
    VeskSimFlashObserver observer = nullptr;
    void* observer_context = nullptr;
    // The write window fills but programming never starts, so WDW stays set.
    bool window_stuck = false;
    // Every finished operation counts, failed ones included.
    uint32_t completed = 0;
    VeskSimFlashStats stats{};

    // Registers and the operation in flight; back to reset values on every reset.
    uint32_t sr = 0;
    uint32_t cr = VESK_FLASH_NSCR_LOCK | VESK_FLASH_NSCR_OPTLOCK;
    uint32_t optr = 0;
    uint32_t acr = 0;
    int key_stage = 0, option_key_stage = 0;
    bool keys_failed = false;
    // Flags OR-ed into every status read; NSSR writes cannot clear them.
    uint32_t held = 0;
    bool hold_armed = false;
    uint8_t buffer[VESK_FLASH_BURST_SIZE];
    // buffer_size 0 means no window is open.
    uint32_t buffer_base = 0, buffer_size = 0, buffer_words = 0; // words: bitmask of words written
    bool failing = false;                                        // the operation in flight was chosen to fail
    uint32_t failing_flags = 0;
};

Flash flash;

uint32_t size_bytes() {
    const uint16_t word = flash.size_word;
    // Example: 2048 gives 2 MiB, so bank 2 starts at 1 MiB; values above 4096 are capped at the
    // array.
    return (word == 0xFFFF || word == 0) ? kArraySize : std::min<uint32_t>(word * 1024u, kArraySize);
}

void set_error(uint32_t flags) {
    flash.sr |= flags;
}

// Starts an operation: BSY until `done` runs after `ns`.
void erase_done(void*);
void program_done(void*);

// Failure is decided at start. The general fault matches the completed count; the per-kind fault
// matches that kind's start count before it is incremented, so with erases_started 3 and
// after_erases 0 the next erase fails. Option operations see only the general fault.
void begin_operation(uint64_t ns, VeskSimAction done) {
    flash.failing = flash.completed == flash.fail.at_operation;
    flash.failing_flags = flash.failing ? flash.fail.flags : 0;
    const Fault* kind = done == erase_done ? &flash.fail_erase : done == program_done ? &flash.fail_program : nullptr;
    uint32_t* started = done == erase_done ? &flash.erases_started : &flash.programs_started;
    if(kind != nullptr && (*started)++ == kind->at_operation) {
        flash.failing = true;
        flash.failing_flags |= kind->flags;
    }
    flash.sr |= VESK_FLASH_NSSR_BSY;
    vesk_sim_schedule_ns(ns, done, nullptr);
}

void end_operation() {
    // Error flags appear only now, at the end; EOP only if EOPIE is set when the operation ends.
    flash.sr &= ~VESK_FLASH_NSSR_BSY;
    if(flash.failing) set_error(flash.failing_flags);
    if(flash.cr & VESK_FLASH_NSCR_EOPIE) flash.sr |= VESK_FLASH_NSSR_EOP;
    flash.completed++;
    // Armed only: the flags stick from the next control write on, once the CPU has seen
    // this operation end.
    flash.hold_armed |= flash.completed == flash.hold.at_operation;
    if(flash.observer != nullptr) flash.observer(flash.observer_context);
}

// The array's bytes [offset, offset + size), erased first where a world has not touched them yet.
uint8_t* bytes_at(uint32_t offset, uint32_t size) {
    // A file-backed array holds its own content. Example: offset 8192 size 8192 touches blocks 2
    // and 3; size 0 touches nothing.
    if(!flash.file_backed && size > 0) {
        for(uint32_t block = offset / kLazyBlock; block <= (offset + size - 1) / kLazyBlock; ++block) {
            if(flash.erased_yet[block]) continue;
            memset(flash.array + block * kLazyBlock, 0xFF, kLazyBlock);
            flash.erased_yet[block] = true;
        }
    }
    return flash.array + offset;
}

void erase_done(void*) {
    if(!flash.failing) {
        // BKER picks the upper half of size_bytes(); last_erase_bank is 1-based. A failed erase
        // leaves the page untouched.
        const uint32_t bank = (flash.cr & VESK_FLASH_NSCR_BKER) ? 1 : 0;
        const uint32_t page = (flash.cr & VESK_FLASH_NSCR_PNB) >> VESK_FLASH_NSCR_PNB_SHIFT;
        memset(bytes_at(bank * (size_bytes() / 2) + page * kPageSize, kPageSize), 0xFF, kPageSize);
        flash.stats.erases++;
        flash.stats.last_erase_bank = bank + 1;
        flash.stats.last_erase_page = page;
    }
    end_operation();
}

void program_done(void*) {
    if(!flash.failing) {
        uint8_t* target = bytes_at(flash.buffer_base, flash.buffer_size);
        // The erase check happens at completion over the whole buffer: any non-0xFF byte gives
        // PROGERR and nothing is written, not even the erased part.
        const bool erased = std::all_of(target, target + flash.buffer_size, [](uint8_t b) { return b == 0xFF; });
        if(!erased) {
            set_error(VESK_FLASH_NSSR_PROGERR);
        } else {
            memcpy(target, flash.buffer, flash.buffer_size);
            flash.stats.bytes_programmed += flash.buffer_size;
            (flash.buffer_size == VESK_FLASH_BURST_SIZE ? flash.stats.bursts : flash.stats.quad_words)++;
        }
    }
    // The window closes whether programming succeeded or not.
    flash.buffer_size = 0;
    end_operation();
}

void option_done(void*) {
    if(!flash.failing) {
        // OPTR at completion becomes the stored value; reset_registers reloads OPTR from it, so
        // unprogrammed OPTR writes are lost at reset.
        flash.stored_optr = flash.optr;
        flash.stats.option_programs++;
    }
    end_operation();
}

void start_erase() {
    // Errors here start no operation: no BSY, no count. Example: with 2048 KiB a bank holds 128
    // pages, so page 128 gives OPERR.
    const uint32_t page = (flash.cr & VESK_FLASH_NSCR_PNB) >> VESK_FLASH_NSCR_PNB_SHIFT;
    if(flash.cr & VESK_FLASH_NSCR_PG) {
        set_error(VESK_FLASH_NSSR_PGSERR);
    } else if(page * kPageSize >= size_bytes() / 2) {
        set_error(VESK_FLASH_NSSR_OPERR); // no such page in the bank
    } else {
        begin_operation(flash.timings.erase_ns, erase_done);
    }
}

void program_word(uint32_t offset, uint32_t value, unsigned size) {
    // Checks in order: size, then program-mode sequence, then range; the first failing one sets
    // its flag and the word is dropped.
    if(size != 4) {
        set_error(VESK_FLASH_NSSR_SIZERR);
        return;
    }
    if(!(flash.cr & VESK_FLASH_NSCR_PG) || (flash.cr & VESK_FLASH_NSCR_PER) || (flash.sr & VESK_FLASH_NSSR_BSY)) {
        set_error(VESK_FLASH_NSSR_PGSERR);
        return;
    }
    if(offset >= size_bytes()) {
        set_error(VESK_FLASH_NSSR_WRPERR);
        return;
    }
    const uint32_t granule = (flash.cr & VESK_FLASH_NSCR_BWR) ? VESK_FLASH_BURST_SIZE : VESK_FLASH_QUAD_WORD_SIZE;
    // The first word opens a window aligned down to the granule: for a 16-byte granule, a write at
    // 0x1234 opens 0x1230-0x123F.
    if(flash.buffer_size == 0) {
        flash.buffer_size = granule;
        flash.buffer_base = offset & ~(granule - 1);
        flash.buffer_words = 0;
        memset(flash.buffer, 0xFF, sizeof(flash.buffer));
    }
    const uint32_t word = (offset - flash.buffer_base) / 4;
    // A word outside the window, unaligned or written twice discards the whole window; word is
    // computed before the check, but the check rejects offset < base first.
    if(offset < flash.buffer_base || offset - flash.buffer_base >= flash.buffer_size || (offset & 3) ||
       (flash.buffer_words & (1u << word))) {
        set_error(VESK_FLASH_NSSR_PGAERR);
        flash.buffer_size = 0;
        flash.sr &= ~VESK_FLASH_NSSR_WDW;
        return;
    }
    memcpy(flash.buffer + (offset - flash.buffer_base), &value, 4);
    flash.buffer_words |= 1u << word;
    flash.sr |= VESK_FLASH_NSSR_WDW;
    // A 128-byte buffer needs a special case because 1u << 32 is undefined; a 16-byte one gives
    // 0xF.
    const uint32_t all_words = flash.buffer_size == 32 * 4 ? UINT32_MAX : (1u << (flash.buffer_size / 4)) - 1;
    if(flash.buffer_words != all_words || flash.window_stuck) return;
    flash.sr &= ~VESK_FLASH_NSSR_WDW;
    begin_operation(flash.buffer_size == VESK_FLASH_BURST_SIZE ? flash.timings.burst_ns : flash.timings.quad_word_ns,
                    program_done);
}

// A key register: `stage` walks through the two keys; a wrong key locks until reset.
bool accept_key(int& stage, uint32_t value, uint32_t first, uint32_t second) {
    // Any wrong value, including the first key twice, locks both locks and blocks every key write
    // until reset_registers clears keys_failed.
    if(stage == 0 && value == first) {
        stage = 1;
        return false;
    }
    if(stage == 1 && value == second) {
        stage = 0;
        return true;
    }
    stage = 0;
    flash.keys_failed = true;
    flash.stats.key_failures++;
    flash.cr |= VESK_FLASH_NSCR_LOCK | VESK_FLASH_NSCR_OPTLOCK;
    return false;
}

void write_control(uint32_t value) {
    // Moved before the lock test, so even a write ignored by LOCK makes an armed hold stick.
    if(flash.hold_armed) {
        flash.held |= flash.hold.flags;
        flash.hold_armed = false;
    }
    if(flash.cr & VESK_FLASH_NSCR_LOCK) return;
    // Writes can set the lock bits but never clear them; only keys do.
    flash.cr = (flash.cr & (VESK_FLASH_NSCR_LOCK | VESK_FLASH_NSCR_OPTLOCK)) | (value & kControlBits);
    if(value & VESK_FLASH_NSCR_OPTLOCK) flash.cr |= VESK_FLASH_NSCR_OPTLOCK;
    // LOCK set locks options too and ignores the start bits of this write.
    if(value & VESK_FLASH_NSCR_LOCK) {
        flash.cr |= VESK_FLASH_NSCR_LOCK | VESK_FLASH_NSCR_OPTLOCK;
        return;
    }
    if(value & VESK_FLASH_NSCR_STRT) {
        if(flash.sr & VESK_FLASH_NSSR_BSY) {
            set_error(VESK_FLASH_NSSR_PGSERR);
        } else if(flash.cr & VESK_FLASH_NSCR_PER) {
            start_erase();
        } else {
            set_error(VESK_FLASH_NSSR_PGSERR);
        }
    }
    const bool options_open = !(flash.cr & VESK_FLASH_NSCR_OPTLOCK);
    // OPTSTRT starts without a busy test, unlike STRT.
    if((value & VESK_FLASH_NSCR_OPTSTRT) && options_open) {
        begin_operation(flash.timings.option_ns, option_done);
    }
    // The reset then loads OPTR from the stored options.
    if((value & VESK_FLASH_NSCR_OBL_LAUNCH) && options_open) vesk_sim_request_reset();
}

uint32_t regs_read(void*, uint32_t offset, unsigned) {
    switch(offset) {
    case VESK_FLASH_ACR:
        return flash.acr;
    case VESK_FLASH_NSSR:
        // Held flags show here, so clearing NSSR cannot remove them.
        return flash.sr | flash.held;
    case VESK_FLASH_NSCR:
        return flash.cr;
    case VESK_FLASH_OPTR:
        return flash.optr;
    default:
        return 0;
    }
}

void regs_write(void*, uint32_t offset, uint32_t value, unsigned) {
    switch(offset) {
    case VESK_FLASH_ACR:
        // Wait states, prefetch, low-power read and power-down bits.
        flash.acr = value & 0x7F0Fu;
        break;
    case VESK_FLASH_NSKEYR:
        if(!flash.keys_failed && (flash.cr & VESK_FLASH_NSCR_LOCK) &&
           accept_key(flash.key_stage, value, VESK_FLASH_KEY1, VESK_FLASH_KEY2)) {
            flash.cr &= ~VESK_FLASH_NSCR_LOCK;
        }
        break;
    case VESK_FLASH_OPTKEYR:
        if(!flash.keys_failed && !(flash.cr & VESK_FLASH_NSCR_LOCK) && (flash.cr & VESK_FLASH_NSCR_OPTLOCK) &&
           accept_key(flash.option_key_stage, value, VESK_FLASH_OPTKEY1, VESK_FLASH_OPTKEY2)) {
            flash.cr &= ~VESK_FLASH_NSCR_OPTLOCK;
        }
        break;
    case VESK_FLASH_NSSR:
        flash.sr &= ~(value & kStickyFlags);
        break;
    case VESK_FLASH_NSCR:
        write_control(value);
        break;
    case VESK_FLASH_OPTR:
        // Takes effect in the stored options only after an option programming completes.
        if(!(flash.cr & VESK_FLASH_NSCR_OPTLOCK)) flash.optr = value;
        break;
    default:
        break;
    }
}

uint32_t array_read(void*, uint32_t offset, unsigned size) {
    uint32_t value = 0;
    // Reads are clipped at the array end and go through bytes_at, so an untouched block reads
    // 0xFF; buffered, unprogrammed words are not visible.
    const uint32_t n = std::min<uint32_t>(size, kArraySize - offset);
    memcpy(&value, bytes_at(offset, n), n);
    return value;
}

void array_write(void*, uint32_t offset, uint32_t value, unsigned size) {
    // Every store to the array is a programming attempt.
    program_word(offset, value, size);
}

uint32_t size_word_read(void*, uint32_t offset, unsigned size) {
    const uint32_t word = 0xFFFF0000u | flash.size_word;
    // Example: size word 4096 (0x1000), a 1-byte read at offset 1 gives 0x10; the upper half reads
    // 0xFFFF.
    return size == 4 ? word : (word >> (offset * 8)) & (size == 1 ? 0xFFu : 0xFFFFu);
}

uint32_t otp_read(void*, uint32_t offset, unsigned size) {
    uint32_t value = 0;
    // Clipped at the area's end like array reads.
    memcpy(&value, flash.otp.data() + offset, std::min<uint32_t>(size, VESK_FLASH_OTP_SIZE - offset));
    return value;
}

// A board as it leaves the factory: its target written, the rest of the area blank.
void factory_otp() {
    flash.otp.fill(0xFF);
    flash.otp[VESK_FLASH_OTP_BOARD_TARGET] = VESK_SIM_BOARD_TARGET;
}

void reset_registers(void*) {
    // Runs at every CPU reset and at attach; array, stored options, OTP, faults and stats are
    // kept.
    flash.sr = 0;
    flash.acr = 0;
    flash.cr = VESK_FLASH_NSCR_LOCK | VESK_FLASH_NSCR_OPTLOCK;
    flash.optr = flash.stored_optr;
    flash.key_stage = flash.option_key_stage = 0;
    flash.keys_failed = false;
    flash.buffer_size = 0;
    flash.failing = false;
    // A stuck flag is the hardware's own fault: a reset does not cure it.
    flash.held = flash.completed >= flash.hold.at_operation ? flash.hold.flags : 0;
    flash.hold_armed = false;
}

void attach() {
    // The file is mapped once per process; later worlds keep its mapping and content, so it
    // outlives a world, unlike the memory array.
    if(const char* path = getenv("VESK_SIM_FLASH_IMAGE"); path && !flash.file_backed)
        vesk_sim_flash_use_image_file(path);
    if(!flash.file_backed) {
        // Allocated once and reused; clearing erased_yet makes each world see it erased again.
        if(!flash.memory) flash.memory.reset(new uint8_t[kArraySize]);
        flash.array = flash.memory.get();
        flash.erased_yet.fill(false);
    }
    flash.size_word = kDefaultSizeKib;
    factory_otp();
    flash.stored_optr = 0;
    flash.timings = kDefaultTimings;
    flash.hold = flash.fail = flash.fail_erase = flash.fail_program = Fault{};
    flash.erases_started = flash.programs_started = 0;
    flash.observer = nullptr;
    flash.window_stuck = false;
    flash.completed = 0;
    flash.stats = {};
    reset_registers(nullptr);
    vesk_sim_bus_map("FLASH", VESK_FLASH_ARRAY_BASE, kArraySize, array_read, array_write, nullptr);
    vesk_sim_bus_map("FLASH_REGS", VESK_FLASH_REGS_BASE, VESK_FLASH_REGS_SIZE, regs_read, regs_write, nullptr);
    vesk_sim_bus_map("FLASHSIZE", VESK_FLASH_SIZE_WORD_ADDRESS, 4, size_word_read, nullptr, nullptr);
    vesk_sim_bus_map("FLASH_OTP", VESK_FLASH_OTP_BASE, VESK_FLASH_OTP_SIZE, otp_read, nullptr, nullptr);
    vesk_sim_on_reset(reset_registers, nullptr);
}

} // namespace

VESK_SIM_MODEL(flash, attach)

extern "C" {

void vesk_sim_flash_get_timings(VeskSimFlashTimings* timings) {
    *timings = flash.timings;
}

void vesk_sim_flash_set_timings(const VeskSimFlashTimings* timings) {
    flash.timings = *timings;
}

uint8_t* vesk_sim_flash_contents(size_t* size) {
    if(size) *size = kArraySize;
    // Touches every block, so the whole in-memory array is initialised; the size is the full array
    // regardless of the size word.
    return bytes_at(0, kArraySize);
}

bool vesk_sim_flash_use_image_file(const char* path) {
    const int fd = open(path, O_RDWR | O_CREAT, 0644);
    if(fd < 0) return false;
    struct stat info {};
    fstat(fd, &info);
    const off_t old_size = info.st_size;
    // The file grows to 4 MiB; bytes already there are kept, and the new tail is set to 0xFF after
    // mapping. A larger file has only its first 4 MiB mapped.
    if(old_size < static_cast<off_t>(kArraySize) && ftruncate(fd, kArraySize) != 0) {
        close(fd);
        return false;
    }
    void* mapped = mmap(nullptr, kArraySize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The descriptor can close: the mapping stays valid without it.
    close(fd);
    if(mapped == MAP_FAILED) return false;
    auto* bytes = static_cast<uint8_t*>(mapped);
    // What the file did not hold yet is erased flash.
    if(old_size < static_cast<off_t>(kArraySize)) memset(bytes + old_size, 0xFF, kArraySize - old_size);
    // A previous file mapping is dropped; on any failure above the previous array stays in use.
    if(flash.file_backed) munmap(flash.array, kArraySize);
    flash.array = bytes;
    flash.file_backed = true;
    return true;
}

void vesk_sim_flash_set_size_word(uint16_t kib) {
    flash.size_word = kib;
}

uint8_t* vesk_sim_flash_otp(size_t* size) {
    if(size) *size = flash.otp.size();
    return flash.otp.data();
}

void vesk_sim_flash_set_option_bits(uint32_t optr) {
    // Sets live and stored options together, as if already programmed.
    flash.stored_optr = flash.optr = optr;
}

uint32_t vesk_sim_flash_option_bits(void) {
    // The stored value, not the live OPTR.
    return flash.stored_optr;
}

void vesk_sim_flash_set_status(uint32_t flags) {
    // Sticky flags among these clear with an NSSR write like any others.
    flash.sr |= flags;
}

void vesk_sim_flash_hold_status(uint32_t flags, uint32_t after_operations) {
    // Example: completed 3, after 2: the fifth completion arms it; with 0 the flags stick at once.
    flash.hold = Fault{flags, flash.completed + after_operations};
    if(after_operations == 0) flash.held |= flags;
}

void vesk_sim_flash_fail_operation(uint32_t error_flags, uint32_t after_operations) {
    // Counted in completed operations: 0 makes the next operation to start fail.
    flash.fail = Fault{error_flags, flash.completed + after_operations};
}

void vesk_sim_flash_fail_erase(uint32_t error_flags, uint32_t after_erases) {
    // Counted in erases started; after_erases 0 fails the next erase.
    flash.fail_erase = Fault{error_flags, flash.erases_started + after_erases};
}

void vesk_sim_flash_fail_program(uint32_t error_flags, uint32_t after_programs) {
    // Counted in program windows started; after_programs 0 fails the next one.
    flash.fail_program = Fault{error_flags, flash.programs_started + after_programs};
}

void vesk_sim_flash_set_observer(VeskSimFlashObserver observer, void* context) {
    flash.observer = observer;
    flash.observer_context = context;
}

void vesk_sim_flash_set_window_stuck(bool stuck) {
    flash.window_stuck = stuck;
}

uint32_t vesk_sim_flash_register(uint32_t offset) {
    // Goes through regs_read, so NSSR includes held flags; nothing changes.
    return regs_read(nullptr, offset, 4);
}

void vesk_sim_flash_get_stats(VeskSimFlashStats* stats) {
    *stats = flash.stats;
}

} // extern "C"
