// The controller model itself, driven register by register, so that the driver's tests
// stand on a model that refuses what the hardware refuses.
#include <gtest/gtest.h>

#include <cstring>

#include <vesk_mmio.h>

#include "flash_world.hpp"

using namespace vesk::test;

namespace {

// Base of the controller's register block; the helpers add a register offset to it.
constexpr uint32_t kRegs = VESK_FLASH_REGS_BASE;

uint32_t read_reg(uint32_t offset) {
    return vesk_mmio_read32(kRegs + offset);
}

void write_reg(uint32_t offset, uint32_t value) {
    vesk_mmio_write32(kRegs + offset, value);
}

// KEY1 then KEY2 in this order clears LOCK; a key out of order leaves the controller locked even
// when the correct pair follows.
void unlock() {
    write_reg(VESK_FLASH_NSKEYR, VESK_FLASH_KEY1);
    write_reg(VESK_FLASH_NSKEYR, VESK_FLASH_KEY2);
}

// Spins on BSY with no limit, leaving it to the model's timing to end each busy period.
void wait_idle() {
    while(read_reg(VESK_FLASH_NSSR) & (VESK_FLASH_NSSR_BSY)) {}
}

// Four word writes fill one 16-byte quad-word, the unit the controller programs at once; the wait
// lets the next write start on an idle controller.
void write_quad_word(uint32_t address, uint32_t value) {
    for(uint32_t i = 0; i < 4; i++) vesk_mmio_write32(address + 4 * i, value);
    wait_idle();
}

} // namespace

TEST(FlashController, WrongKeyLocksUntilReset) {
    FlashWorld board;
    uint32_t after_wrong = 0, after_right = 0;
    ASSERT_TRUE(board.run([&] {
        // KEY2 alone is out of order and counts as one key failure; the correct pair written
        // afterwards must then fail to unlock.
        write_reg(VESK_FLASH_NSKEYR, VESK_FLASH_KEY2);
        after_wrong = read_reg(VESK_FLASH_NSCR);
        unlock();
        after_right = read_reg(VESK_FLASH_NSCR);
        write_reg(VESK_FLASH_NSCR, VESK_FLASH_NSCR_PG); // ignored while locked
    }));
    EXPECT_TRUE(after_wrong & VESK_FLASH_NSCR_LOCK);
    // Both reads show LOCK: once a wrong key is written, the right pair no longer unlocks.
    EXPECT_TRUE(after_right & VESK_FLASH_NSCR_LOCK);
    EXPECT_FALSE(FlashWorld::control() & VESK_FLASH_NSCR_PG);
    // Exactly one failure is counted, the lone KEY2, and not the later pair.
    EXPECT_EQ(FlashWorld::stats().key_failures, 1u);
}

TEST(FlashController, OptionKeysNeedTheFlashUnlocked) {
    FlashWorld board;
    uint32_t while_locked = 0, after = 0;
    ASSERT_TRUE(board.run([&] {
        // Option keys while the main lock is set must leave OPTLOCK set.
        write_reg(VESK_FLASH_OPTKEYR, VESK_FLASH_OPTKEY1);
        write_reg(VESK_FLASH_OPTKEYR, VESK_FLASH_OPTKEY2);
        while_locked = read_reg(VESK_FLASH_NSCR);
        unlock();
        write_reg(VESK_FLASH_OPTKEYR, VESK_FLASH_OPTKEY1);
        write_reg(VESK_FLASH_OPTKEYR, VESK_FLASH_OPTKEY2);
        after = read_reg(VESK_FLASH_NSCR);
        write_reg(VESK_FLASH_NSCR, VESK_FLASH_NSCR_LOCK); // locking locks both
    }));
    EXPECT_TRUE(while_locked & VESK_FLASH_NSCR_OPTLOCK);
    // With the main lock open, the option keys clear OPTLOCK as well, so both bits read clear.
    EXPECT_FALSE(after & (VESK_FLASH_NSCR_OPTLOCK | VESK_FLASH_NSCR_LOCK));
    EXPECT_EQ(FlashWorld::control() & (VESK_FLASH_NSCR_OPTLOCK | VESK_FLASH_NSCR_LOCK),
              VESK_FLASH_NSCR_OPTLOCK | VESK_FLASH_NSCR_LOCK);
}

// Each kind of misuse raises its own error flag and programs nothing.
TEST(FlashController, ProgrammingFaults) {
    // One misuse of the programming interface, paired with the single error flag it must raise.
    struct Case {
        const char* name;
        void (*misuse)();
        uint32_t flag;
    };
    const Case cases[] = {
        {"not erased",
         [] {
             write_reg(VESK_FLASH_NSCR, VESK_FLASH_NSCR_PG);
             // The first 16 bytes are zeroed before each case, so this programs over a quad-word
             // that is not erased.
             write_quad_word(kFlashBase, 0x12345678u);
         },
         VESK_FLASH_NSSR_PROGERR},
        {"no PG", [] { vesk_mmio_write32(kFlashBase + 0x100, 0); }, VESK_FLASH_NSSR_PGSERR},
        {"byte write",
         [] {
             write_reg(VESK_FLASH_NSCR, VESK_FLASH_NSCR_PG);
             // A byte-wide store with PG set is refused for its size.
             vesk_mmio_write8(kFlashBase + 0x100, 0);
         },
         VESK_FLASH_NSSR_SIZERR},
        {"outside the quad-word",
         [] {
             write_reg(VESK_FLASH_NSCR, VESK_FLASH_NSCR_PG);
             // 0x100 and 0x110 are 16 bytes apart, so the second word falls outside the quad-word
             // the first one opened.
             vesk_mmio_write32(kFlashBase + 0x100, 0);
             vesk_mmio_write32(kFlashBase + 0x110, 0);
         },
         VESK_FLASH_NSSR_PGAERR},
        {"same word twice",
         [] {
             write_reg(VESK_FLASH_NSCR, VESK_FLASH_NSCR_PG);
             vesk_mmio_write32(kFlashBase + 0x100, 0);
             // A second write to the same offset inside one quad-word is flagged instead of
             // overwriting the first.
             vesk_mmio_write32(kFlashBase + 0x100, 0);
         },
         VESK_FLASH_NSSR_PGAERR},
        {"erase while programming",
         [] {
             write_reg(VESK_FLASH_NSCR, VESK_FLASH_NSCR_PG | VESK_FLASH_NSCR_PER);
             // Setting STRT with PG and PER both set asks for an erase while programming is
             // selected.
             write_reg(VESK_FLASH_NSCR, VESK_FLASH_NSCR_PG | VESK_FLASH_NSCR_PER | VESK_FLASH_NSCR_STRT);
         },
         VESK_FLASH_NSSR_PGSERR},
    };
    FlashWorld board;
    uint8_t* array = FlashWorld::page(0);
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a page of 0xFF with only its first 16 bytes zeroed, so array[0]
        // and array[0x100] show whether anything was erased or programmed.
        memset(array, 0xFF, kFlashPage);
        memset(array, 0x00, 16);
        uint32_t status = 0;
        ASSERT_TRUE(board.run([&] {
            unlock();
            c.misuse();
            status = read_reg(VESK_FLASH_NSSR);
            // Errors are cleared and the controller relocked inside the task, so every case starts
            // from the same state on the shared board.
            write_reg(VESK_FLASH_NSSR, VESK_FLASH_NSSR_ERRORS);
            write_reg(VESK_FLASH_NSCR, VESK_FLASH_NSCR_LOCK);
        }));
        // Masking with every error bit checks that this one flag was raised and no other.
        EXPECT_EQ(status & VESK_FLASH_NSSR_ERRORS, c.flag);
        EXPECT_EQ(array[0], 0x00);
        EXPECT_EQ(array[0x100], 0xFF);
    }
}

// A quad-word keeps the controller busy for its programming time; programming only
// clears bits, and the write window is open while the buffer fills.
TEST(FlashController, WriteWindowAndBusyTime) {
    FlashWorld board;
    bool window_open = false, busy_after_last_word = false;
    uint64_t busy_ns = 0;
    VeskSimFlashTimings timings{};
    vesk_sim_flash_get_timings(&timings);
    ASSERT_TRUE(board.run([&] {
        unlock();
        write_reg(VESK_FLASH_NSCR, VESK_FLASH_NSCR_PG);
        vesk_mmio_write32(kFlashBase + 0x20, 0x11111111u);
        // WDW must already be set after the first of four words, while the buffer waits for the
        // rest.
        window_open = read_reg(VESK_FLASH_NSSR) & VESK_FLASH_NSSR_WDW;
        for(uint32_t i = 1; i < 4; i++) vesk_mmio_write32(kFlashBase + 0x20 + 4 * i, 0x22222222u * i);
        // After the fourth word the window must be closed, with BSY alone set.
        busy_after_last_word =
            (read_reg(VESK_FLASH_NSSR) & (VESK_FLASH_NSSR_BSY | VESK_FLASH_NSSR_WDW)) == VESK_FLASH_NSSR_BSY;
        const uint64_t start = vesk_sim_now_ns();
        wait_idle();
        busy_ns = vesk_sim_now_ns() - start;
    }));
    EXPECT_TRUE(window_open);
    EXPECT_TRUE(busy_after_last_word);
    // The busy time may fall up to 1000 ns short of the model's quad-word time or run up to 10000
    // ns over, to allow for polling and the task's own steps.
    EXPECT_GE(busy_ns + 1000, timings.quad_word_ns);
    EXPECT_LE(busy_ns, timings.quad_word_ns + 10000);
    // The last two words are 0x22222222 times 2 and 3, that is 0x44444444 and 0x66666666, stored
    // little-endian byte by byte over bytes that started erased.
    const uint8_t expected[16] = {0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x22,
                                  0x44, 0x44, 0x44, 0x44, 0x66, 0x66, 0x66, 0x66};
    EXPECT_EQ(memcmp(FlashWorld::page(0) + 0x20, expected, 16), 0);
}
