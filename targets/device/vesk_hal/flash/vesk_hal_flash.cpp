// Every wait polls the status register against a deadline of the cycle-counter timer;
// the controller is unlocked only inside one erase or one page program, and each of those
// runs inside a critical section so nothing else touches the controller meanwhile.

#include "vesk_hal_flash.h"

#include <string.h>

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_common_defines.h>
#include <vesk_hal_cortex.h>
#include <vesk_mmio.h>

#include "vesk_hal_flash_regs.h"

namespace {

// Pages are 8 KiB. The helpers below treat the flash as two equal banks of such pages, so one bank
// holds size_kib / 16 pages.
constexpr uint32_t kPageSize = 8192;
// Used when the factory size word reads 0xFFFF or 0. With this size each bank has 256 pages.
constexpr uint32_t kDefaultSizeKib = 4096;
// Timeouts in microseconds for cycle-counter deadlines: one second for ordinary waits and three
// seconds for a page erase.
constexpr uint32_t kWaitUs = 1000000;
constexpr uint32_t kEraseWaitUs = 3000000;

constexpr uint32_t kNskeyr = VESK_FLASH_REGS_BASE + VESK_FLASH_NSKEYR;
constexpr uint32_t kOptkeyr = VESK_FLASH_REGS_BASE + VESK_FLASH_OPTKEYR;
constexpr uint32_t kNssr = VESK_FLASH_REGS_BASE + VESK_FLASH_NSSR;
constexpr uint32_t kNscr = VESK_FLASH_REGS_BASE + VESK_FLASH_NSCR;
constexpr uint32_t kOptr = VESK_FLASH_REGS_BASE + VESK_FLASH_OPTR;

uint16_t size_word() {
    return vesk_mmio_read16(VESK_FLASH_SIZE_WORD_ADDRESS);
}

uint32_t size_kib() {
    const uint16_t word = size_word();
    return (word == 0xFFFFu || word == 0) ? kDefaultSizeKib : word;
}

uint32_t pages_per_bank() {
    // Two banks of 8 KiB pages gives KiB / 2 / 8. For example, a size word of 1024 gives 64 pages
    // per bank and 128 in all.
    return size_kib() / 16;
}

void check_page(uint8_t page) {
    // The range check covers both banks. It is skipped when the size word reads 0xFFFF, while a
    // word of 0 is checked against the default size.
    vesk_check(size_word() == 0xFFFFu || page < 2 * pages_per_bank());
}

uint32_t status() {
    return vesk_mmio_read32(kNssr);
}

bool busy_clear(uint32_t sr) {
    return !(sr & VESK_FLASH_NSSR_BSY);
}

bool window_clear(uint32_t sr) {
    return !(sr & VESK_FLASH_NSSR_WDW);
}

bool busy_or_window_clear(uint32_t sr) {
    // Done as soon as the controller has started programming (BSY set) or the write window has
    // closed. A following wait then waits for BSY to drop.
    return (sr & VESK_FLASH_NSSR_BSY) || !(sr & VESK_FLASH_NSSR_WDW);
}

// Waits until `done` holds for the status register; a deadline that passes first is fatal
// with `timeout_text`.
void wait_until(bool (*done)(uint32_t), VeskHalCortexTimer deadline, const char* timeout_text) {
    // The status register is read again on each pass. `done` is tested before the deadline, so a
    // condition that already holds returns even if the deadline has passed.
    while(!done(status())) {
        if(vesk_hal_cortex_timer_is_expired(deadline)) vesk_crash(timeout_text);
    }
}

void wait_until(bool (*done)(uint32_t), uint32_t timeout_us, const char* timeout_text) {
    // Starts a fresh deadline for each call. Init instead hands one deadline to several waits.
    wait_until(done, vesk_hal_cortex_timer_get(timeout_us), timeout_text);
}

void clear_errors() {
    // The error flags are write-1-to-clear, so one write clears all six.
    vesk_mmio_write32(kNssr, VESK_FLASH_NSSR_ERRORS);
}

// After a write window: acknowledge the end of operation, and any error flag is fatal.
uint32_t finish_write_window() {
    const uint32_t sr = status();
    // EOP is acknowledged only when it is set. The return value keeps just the error bits, so it
    // is 0 when the write succeeded.
    if(sr & VESK_FLASH_NSSR_EOP) vesk_mmio_write32(kNssr, VESK_FLASH_NSSR_EOP);
    return sr & VESK_FLASH_NSSR_ERRORS;
}

// A 64-bit store into the array, as the controller's write buffer takes it.
void store64(uint32_t address, const uint8_t* bytes) {
    uint32_t words[2];
    // The memcpy lets `bytes` sit at any alignment. The 8 bytes then go out as two 32-bit stores,
    // lower address first.
    memcpy(words, bytes, sizeof(words));
    vesk_mmio_write32(address, words[0]);
    vesk_mmio_write32(address + 4, words[1]);
}

void program_burst(uint32_t address, const uint8_t* data) {
    // Each burst must start on an idle controller with no write window open.
    wait_until(busy_clear, kWaitUs, "BSY timeout: Burst pre-op");
    vesk_check(window_clear(status()));
    clear_errors();
    // Burst mode and programming enable are set together. The 128 bytes then go out as sixteen
    // 64-bit stores.
    vesk_mmio_modify32(kNscr, 0, VESK_FLASH_NSCR_BWR | VESK_FLASH_NSCR_PG);
    for(uint32_t offset = 0; offset < VESK_FLASH_BURST_SIZE; offset += 8) store64(address + offset, data + offset);
    wait_until(busy_or_window_clear, kWaitUs, "BSY/WDW timeout: Burst write");
    wait_until(busy_clear, kWaitUs, "BSY clear timeout: Burst write");
    // Any error flag left after the burst is fatal through vesk_check.
    vesk_check(finish_write_window() == 0);
    // Both bits are cleared so that the next burst or the quad-word path starts from plain
    // programming state.
    vesk_mmio_modify32(kNscr, VESK_FLASH_NSCR_BWR | VESK_FLASH_NSCR_PG, 0);
}

} // namespace

extern "C" {

void vesk_hal_flash_unlock(void) {
    // Precondition: the controller must be locked. A second unlock without a lock in between fails
    // this check.
    vesk_check(vesk_mmio_read32(kNscr) & VESK_FLASH_NSCR_LOCK);
    // The two keys must arrive in this order. The read-back after them confirms that the
    // controller accepted them.
    vesk_mmio_write32(kNskeyr, VESK_FLASH_KEY1);
    vesk_mmio_write32(kNskeyr, VESK_FLASH_KEY2);
    vesk_check(!(vesk_mmio_read32(kNscr) & VESK_FLASH_NSCR_LOCK));
}

void vesk_hal_flash_lock(void) {
    // Setting LOCK needs no key. The read-back confirms that it took effect.
    vesk_mmio_modify32(kNscr, 0, VESK_FLASH_NSCR_LOCK);
    vesk_check(vesk_mmio_read32(kNscr) & VESK_FLASH_NSCR_LOCK);
}

void vesk_hal_flash_ob_unlock(void) {
    const uint32_t cr = vesk_mmio_read32(kNscr);
    // Option bytes can be unlocked only while the control register is unlocked and OPTLOCK is
    // still set.
    vesk_check(!(cr & VESK_FLASH_NSCR_LOCK));
    vesk_check(cr & VESK_FLASH_NSCR_OPTLOCK);
    vesk_mmio_write32(kOptkeyr, VESK_FLASH_OPTKEY1);
    vesk_mmio_write32(kOptkeyr, VESK_FLASH_OPTKEY2);
    vesk_check(!(vesk_mmio_read32(kNscr) & VESK_FLASH_NSCR_OPTLOCK));
}

// Programs the tail of a page, 16 bytes per write window; the last quad-word is padded
// with the erased value.
void vesk_hal_flash_program_quad_word_remainder(uint32_t address, const uint8_t* data, uint32_t length) {
    // Example: length 40 gives three windows of 16, 16 and 8 bytes, with the last one padded by
    // eight 0xFF bytes. Length 0 programs nothing.
    for(uint32_t offset = 0; offset < length; offset += VESK_FLASH_QUAD_WORD_SIZE) {
        uint8_t quad_word[VESK_FLASH_QUAD_WORD_SIZE];
        memset(quad_word, 0xFF, sizeof(quad_word));
        const uint32_t count = length - offset < sizeof(quad_word) ? length - offset : sizeof(quad_word);
        memcpy(quad_word, data + offset, count);

        wait_until(busy_clear, kWaitUs, "BSY timeout: QW pre-write");
        // A window still open from earlier is closed by clearing its flags and waiting, where
        // program_burst would crash instead.
        if(!window_clear(status())) {
            vesk_mmio_write32(kNssr, VESK_FLASH_NSSR_ERRORS | VESK_FLASH_NSSR_EOP);
            wait_until(window_clear, kWaitUs, "WDW timeout: QW pre-write");
        }
        clear_errors();
        vesk_mmio_modify32(kNscr, 0, VESK_FLASH_NSCR_PG);
        store64(address + offset, quad_word);
        store64(address + offset + 8, quad_word + 8);
        wait_until(window_clear, kWaitUs, "WDW timeout: QW write");
        wait_until(busy_clear, kWaitUs, "BSY clear timeout: QW write");
        if(finish_write_window() != 0) vesk_crash("error: QW write");
        // PG is dropped after each quad-word and set again for the next one.
        vesk_mmio_modify32(kNscr, VESK_FLASH_NSCR_PG, 0);
    }
}

uint32_t vesk_hal_flash_get_base(void) {
    return VESK_FLASH_ARRAY_BASE;
}

uint32_t vesk_hal_flash_get_page_size(void) {
    return kPageSize;
}

uint32_t vesk_hal_flash_get_free_end_address(void) {
    // pages_per_bank * 16 KiB covers both banks, so the result is the base plus the whole flash.
    // With the default 4096 KiB this is 0x08400000.
    return VESK_FLASH_ARRAY_BASE + pages_per_bank() * 16 * 1024;
}

int16_t vesk_hal_flash_get_page_number(uint32_t address) {
    // The lower-bound test comes first, so the unsigned subtraction cannot wrap. With 4096 KiB,
    // 0x08002000 gives page 1 and 0x08400000 gives -1.
    if(address < VESK_FLASH_ARRAY_BASE || address - VESK_FLASH_ARRAY_BASE >= size_kib() * 1024) return -1;
    return static_cast<int16_t>((address - VESK_FLASH_ARRAY_BASE) / kPageSize);
}

void vesk_hal_flash_erase(uint8_t page) {
    // The page is checked before the critical section, so a bad page crashes before the controller
    // is touched.
    check_page(page);
    VESK_CRITICAL_ENTER();
    // Unlocking requires LOCK to be set, so erase must be called with the controller locked.
    vesk_hal_flash_unlock();
    wait_until(busy_clear, kWaitUs, "BSY timeout: Erase pre-op");
    // A flag left over from an earlier operation would read as this erase's failure.
    clear_errors();

    // Splits the global page number into a bank and a page within it. With 64 pages per bank, page
    // 70 becomes page 6 of the second bank.
    const uint32_t bank_pages = pages_per_bank();
    const bool second_bank = page >= bank_pages;
    const uint32_t page_in_bank = second_bank ? page - bank_pages : page;
    // BKER is cleared for the first bank and set for the second, so no bank choice lingers from an
    // earlier erase.
    vesk_mmio_modify32(kNscr, VESK_FLASH_NSCR_BKER, second_bank ? VESK_FLASH_NSCR_BKER : 0);
    // Replaces the whole PNB field, which clears the previous page number.
    vesk_mmio_modify32(kNscr, VESK_FLASH_NSCR_PNB, page_in_bank << VESK_FLASH_NSCR_PNB_SHIFT);
    vesk_mmio_modify32(kNscr, 0, VESK_FLASH_NSCR_PER);
    // STRT starts the erase, so it is set only after the bank, the page and PER are in place.
    vesk_mmio_modify32(kNscr, 0, VESK_FLASH_NSCR_STRT);

    wait_until(busy_clear, kEraseWaitUs, "erase timeout");
    vesk_check(!(status() & (VESK_FLASH_NSSR_OPERR | VESK_FLASH_NSSR_WRPERR | VESK_FLASH_NSSR_PGSERR)));
    // PER is cleared before locking, so a later program does not run with page erase still
    // selected.
    vesk_mmio_modify32(kNscr, VESK_FLASH_NSCR_PER, 0);
    vesk_hal_flash_lock();
    VESK_CRITICAL_EXIT();
}

void vesk_hal_flash_program_page(uint8_t page, const uint8_t* data, uint16_t length) {
    check_page(page);
    vesk_check(data);
    vesk_check(length >= 1 && length <= kPageSize);
    // The erase locks the controller again when it finishes, which the unlock below requires.
    vesk_hal_flash_erase(page);

    VESK_CRITICAL_ENTER();
    vesk_hal_flash_unlock();
    // Example: page 3 starts at 0x08006000.
    const uint32_t address = VESK_FLASH_ARRAY_BASE + page * kPageSize;
    // Rounds down to whole 128-byte bursts. For example, length 300 gives two bursts (256 bytes)
    // and a 44-byte tail written as three quad-words.
    const uint32_t burst_bytes = length / VESK_FLASH_BURST_SIZE * VESK_FLASH_BURST_SIZE;
    for(uint32_t offset = 0; offset < burst_bytes; offset += VESK_FLASH_BURST_SIZE) {
        program_burst(address + offset, data + offset);
    }
    // The tail goes out as single quad-words, so burst mode must be off first.
    vesk_mmio_modify32(kNscr, VESK_FLASH_NSCR_BWR, 0);
    vesk_hal_flash_program_quad_word_remainder(address + burst_bytes, data + burst_bytes, length - burst_bytes);
    // Leaves neither programming bit set before locking, including when no tail was written.
    vesk_mmio_modify32(kNscr, VESK_FLASH_NSCR_BWR | VESK_FLASH_NSCR_PG, 0);
    vesk_hal_flash_lock();
    VESK_CRITICAL_EXIT();
}

void vesk_hal_flash_init(void) {
    // Once the bit is clear there is nothing to do, so every start after the first returns here.
    if(!(vesk_mmio_read32(kOptr) & VESK_FLASH_OPTR_PA15_PUPEN)) return;
    const VeskHalCortexTimer deadline = vesk_hal_cortex_timer_get(kWaitUs);
    VESK_CRITICAL_ENTER();
    wait_until(busy_clear, deadline, "BSY timeout");
    vesk_hal_flash_unlock();
    // ob_unlock requires the control register to be unlocked first.
    vesk_hal_flash_ob_unlock();
    // As for erase and program: a stale flag must not read as this sequence's failure.
    vesk_mmio_write32(kNssr, VESK_FLASH_NSSR_ERRORS | VESK_FLASH_NSSR_OPTWERR);
    // Clears the pull-up enable bit in the option register. The change takes effect only at
    // OPTSTRT.
    vesk_mmio_modify32(kOptr, VESK_FLASH_OPTR_PA15_PUPEN, 0);
    vesk_mmio_modify32(kNscr, 0, VESK_FLASH_NSCR_OPTSTRT);
    wait_until(busy_clear, deadline, "BSY timeout: programming option bytes");
    const uint32_t sr = status();
    vesk_check(!(sr & VESK_FLASH_NSSR_OPTWERR));
    vesk_check(!(sr & VESK_FLASH_NSSR_PGSERR));
    // Reloading the option bytes resets the microcontroller; the next start finds the bit clear.
    vesk_mmio_modify32(kNscr, 0, VESK_FLASH_NSCR_OBL_LAUNCH);
    vesk_hal_flash_lock();
    VESK_CRITICAL_EXIT();
    // Reached only if the reload did not reset the microcontroller. In that case the bit must
    // already read clear.
    vesk_check(!(vesk_mmio_read32(kOptr) & VESK_FLASH_OPTR_PA15_PUPEN));
}

} // extern "C"
