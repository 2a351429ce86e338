// The real-time clock and the tamper block's backup registers, both in the backup domain:
// they keep their state across resets and go back to it only on a backup-domain reset (or
// the loss of its supply). The calendar counts seconds of ck_spre = 32768 Hz divided by
// both prescalers, and only while the RTC is enabled and clocked from a running crystal,
// so wrong prescalers or a dead crystal show in the time read. Date conversion uses the
// host's calendar functions, an arithmetic independent of the image's.

#include <ctime>

#include "../../../device/vesk_hal/clock/vesk_hal_rcc_regs.h"
#include "../../../device/vesk_hal/rtc/vesk_hal_rtc_regs.h"
#include "../rcc/clock_gate.hpp"
#include "vesk_sim.h"
#include "vesk_sim_pwr.h"
#include "vesk_sim_rcc.h"
#include "vesk_sim_rtc.h"

namespace {

constexpr uint64_t kLseHz = 32768;
constexpr uint64_t kNsPerSecond = 1000000000;
// Initialisation mode and synchronisation take two cycles of the 32 kHz clock.
constexpr uint64_t kTwoCyclesNs = 2 * kNsPerSecond / kLseHz + 1;
// Unix time of 2000-01-01 00:00:00 UTC: model.seconds counts from it, so adding the two gives the
// time_t that gmtime_r breaks down.
constexpr int64_t kEpoch2000 = 946684800;
// Registers rtc_write refuses unless both protection keys were written in order (wpr_step 2); ICSR
// is not listed because write_icsr checks changes of INIT itself.
constexpr uint32_t kWriteProtected[] = {VESK_RTC_TR, VESK_RTC_DR, VESK_RTC_PRER, VESK_RTC_CR, VESK_RTC_PRIVCFGR};

// All of the backup domain's state; backup_domain_check replaces it as a whole, backup registers
// included, when the domain is reset.
struct Model {
    uint32_t cr = 0, prer = VESK_RTC_PRER_RESET, icsr = 0, privcfgr = 0;
    // What the image writes to TR and DR in initialisation mode, and what those registers read
    // while INITF is set; leaving initialisation mode loads them into the calendar.
    uint32_t tr_written = 0, dr_written = VESK_RTC_DR_RESET;
    // KEY1 moves it to 1, KEY2 right after KEY1 to 2, any other WPR value back to 0; a board reset
    // also relocks it.
    uint32_t wpr_step = 0; // 2: unlocked
    uint32_t tamp_seccfgr = 0, tamp_privcfgr = 0;
    uint32_t bkp[VESK_TAMP_BKP_COUNT] = {};
    // The calendar: seconds since 2000-01-01 00:00:00, its weekday, the 32 kHz cycles not yet
    // a whole second, and the virtual time they were counted up to.
    int64_t seconds = 0;
    // Kept apart from seconds because the image's written weekday is taken as it stands, not
    // worked out from the date.
    uint32_t weekday = 1;
    uint64_t cycles = 0;
    // Moved to now while the calendar stops, so time spent stopped is never counted once it runs
    // again.
    uint64_t counted_ns = 0;
    uint32_t refused = 0;
    uint32_t domain_resets = 0;
    // Raised on each change of INIT, so a flag scheduled by set_flag_later for an earlier change
    // finds a different value and is dropped.
    uint32_t generation = 0; // of pending initialisation and synchronisation flags
};

Model model;

// Any other clock source, a disabled RTC or a crystal not ready stops the calendar.
bool clocked() {
    const uint32_t bdcr = vesk_sim_rcc_register(VESK_RCC_BDCR);
    return (bdcr & VESK_RCC_BDCR_RTCEN) && (bdcr & VESK_RCC_BDCR_RTCSEL) == VESK_RCC_BDCR_RTCSEL_LSE &&
           (bdcr & VESK_RCC_BDCR_LSERDY);
}

bool counting() {
    return clocked() && !(model.icsr & VESK_RTC_ICSR_INITF);
}

// Brings the calendar up to now.
void advance() {
    const uint64_t now = vesk_sim_now_ns();
    if(counting()) {
        // Cycles of the 32 kHz clock per calendar second; with A = 127 and S = 255 that is 128 *
        // 256 = 32768, one second per real second.
        const uint64_t per_second =
            (((model.prer & VESK_RTC_PRER_A) >> VESK_RTC_PRER_A_SHIFT) + 1) * ((model.prer & VESK_RTC_PRER_S) + 1);
        // Whole cycles only; the remainder of a cycle waits for the next look.
        const uint64_t cycles = (now - model.counted_ns) * kLseHz / kNsPerSecond;
        // Moves only by the whole cycles counted: after 100000 ns, 3 cycles are counted and
        // counted_ns grows by 91552, so the other 8448 ns are counted at the next look.
        model.counted_ns += cycles * kNsPerSecond / kLseHz;
        model.cycles += cycles;
        const int64_t old_days = model.seconds / 86400;
        model.seconds += static_cast<int64_t>(model.cycles / per_second);
        model.cycles %= per_second;
        // Steps the weekday once per midnight crossed, wrapping 7 to 1: weekday 7 and one midnight
        // give (6 + 1) % 7 + 1 = 1.
        model.weekday = static_cast<uint32_t>((model.weekday - 1 + (model.seconds / 86400 - old_days)) % 7 + 1);
    } else {
        model.counted_ns = now;
    }
}

// Called first by every entry point except the refused-write count, so a backup-domain reset is
// noticed at the next access; counting restarts from now.
void backup_domain_check() {
    const uint32_t resets = vesk_sim_rcc_backup_domain_resets();
    if(resets == model.domain_resets) return;
    model = Model{};
    model.domain_resets = resets;
    model.counted_ns = vesk_sim_now_ns();
}

// Two BCD digits of a value from 0 to 99, e.g. 59 gives 0x59.
uint32_t bcd(uint32_t value) {
    return ((value / 10) << 4) | (value % 10);
}

// Tens digit in the nibble at shift + 4, units at shift: 0x23 at shift 0 gives 23.
uint32_t from_bcd(uint32_t word, uint32_t shift) {
    return ((word >> (shift + 4)) & 0xF) * 10 + ((word >> shift) & 0xF);
}

std::tm broken_down() {
    const std::time_t t = static_cast<std::time_t>(kEpoch2000 + model.seconds);
    std::tm out{};
    gmtime_r(&t, &out);
    return out;
}

uint32_t time_register() {
    const std::tm t = broken_down();
    return bcd(t.tm_hour) << VESK_RTC_TR_HU_SHIFT | bcd(t.tm_min) << VESK_RTC_TR_MNU_SHIFT |
           bcd(t.tm_sec) << VESK_RTC_TR_SU_SHIFT;
}

// Two-digit year from tm_year, which counts from 1900: 2024 gives 124 - 100 = 24, written 0x24.
uint32_t date_register() {
    const std::tm t = broken_down();
    return bcd(t.tm_year - 100) << VESK_RTC_DR_YU_SHIFT | model.weekday << VESK_RTC_DR_WDU_SHIFT |
           bcd(t.tm_mon + 1) << VESK_RTC_DR_MU_SHIFT | bcd(t.tm_mday) << VESK_RTC_DR_DU_SHIFT;
}

// The calendar from the registers written in initialisation mode.
void load_written_calendar() {
    // timegm normalises out-of-range fields, so a written 31 February turns into a day of March
    // rather than failing.
    std::tm t{};
    t.tm_year = static_cast<int>(from_bcd(model.dr_written, VESK_RTC_DR_YU_SHIFT)) + 100;
    // Month from its one tens bit and its units digit, minus one for tm_mon: 0x12 gives 10 + 2 - 1
    // = 11, December.
    t.tm_mon = static_cast<int>(((model.dr_written >> VESK_RTC_DR_MT_SHIFT) & 1) * 10 +
                                ((model.dr_written >> VESK_RTC_DR_MU_SHIFT) & 0xF)) -
               1;
    t.tm_mday = static_cast<int>(from_bcd(model.dr_written, VESK_RTC_DR_DU_SHIFT));
    t.tm_hour = static_cast<int>(from_bcd(model.tr_written, VESK_RTC_TR_HU_SHIFT));
    t.tm_min = static_cast<int>(from_bcd(model.tr_written, VESK_RTC_TR_MNU_SHIFT));
    t.tm_sec = static_cast<int>(from_bcd(model.tr_written, VESK_RTC_TR_SU_SHIFT));
    model.seconds = static_cast<int64_t>(timegm(&t)) - kEpoch2000;
    // Three bits taken as written; not checked against the date.
    model.weekday = (model.dr_written >> VESK_RTC_DR_WDU_SHIFT) & 7;
    model.cycles = 0;
    model.icsr |= VESK_RTC_ICSR_INITS;
}

void set_flag_later(uint32_t flag) {
    // The flag travels in the low 8 bits of the callback's context and the generation above it, so
    // no state is allocated; flags must fit in 8 bits.
    const uint32_t packed = (model.generation << 8) | flag;
    vesk_sim_schedule_ns(
        kTwoCyclesNs,
        [](void* context) {
            const auto packed = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context));
            if((packed >> 8) != model.generation || !clocked()) return;
            // INITF is only set if the image is still asking for initialisation mode.
            if((packed & 0xFF) == VESK_RTC_ICSR_INITF && !(model.icsr & VESK_RTC_ICSR_INIT)) return;
            // Brings the calendar up to the moment the flag rises, before INITF stops it.
            advance();
            model.icsr |= packed & 0xFF;
        },
        reinterpret_cast<void*>(uintptr_t{packed}));
}

// The RTC's bus interface; a reset there leaves the backup domain's registers alone.
vesk::sim::ClockGate apb_gate(VESK_RCC_APB3ENR, VESK_RCC_APB3RSTR, 21);

bool apb_clocked() {
    return apb_gate.running();
}

uint32_t rtc_read(void*, uint32_t offset, unsigned) {
    backup_domain_check();
    if(!apb_clocked()) return 0;
    advance();
    switch(offset & ~3u) {
    case VESK_RTC_TR:
        // In initialisation mode TR and DR read back the values being written, not the stopped
        // calendar.
        return (model.icsr & VESK_RTC_ICSR_INITF) ? model.tr_written : time_register();
    case VESK_RTC_DR:
        return (model.icsr & VESK_RTC_ICSR_INITF) ? model.dr_written : date_register();
    case VESK_RTC_ICSR:
        return model.icsr;
    case VESK_RTC_PRER:
        return model.prer;
    case VESK_RTC_CR:
        return model.cr;
    case VESK_RTC_PRIVCFGR:
        return model.privcfgr;
    default:
        return 0;
    }
}

bool write_protected(uint32_t offset) {
    for(uint32_t r : kWriteProtected) {
        if(r == offset) return true;
    }
    return false;
}

void write_icsr(uint32_t value) {
    const bool was_init = model.icsr & VESK_RTC_ICSR_INIT;
    const bool init = value & VESK_RTC_ICSR_INIT;
    // Only changing INIT needs the registers unlocked; a refused write leaves RSF alone too.
    if(init != was_init && model.wpr_step != 2) {
        model.refused++;
        return;
    }
    // RSF clears on a written 0; set bits of the value other than INIT have no effect.
    if(!(value & VESK_RTC_ICSR_RSF)) model.icsr &= ~VESK_RTC_ICSR_RSF;
    if(init && !was_init) {
        advance();
        model.generation++;
        model.icsr |= VESK_RTC_ICSR_INIT;
        // The current calendar is captured, so a later write of only TR or only DR keeps the other
        // as it was.
        model.tr_written = time_register();
        model.dr_written = date_register();
        set_flag_later(VESK_RTC_ICSR_INITF);
    } else if(!init && was_init) {
        // Only loaded if INITF was reached, since only then could TR and DR have been written.
        if(model.icsr & VESK_RTC_ICSR_INITF) load_written_calendar();
        model.generation++;
        model.icsr &= ~(VESK_RTC_ICSR_INIT | VESK_RTC_ICSR_INITF | VESK_RTC_ICSR_RSF);
        // Counting restarts at the exit from initialisation mode, with no cycles left over.
        model.counted_ns = vesk_sim_now_ns();
        set_flag_later(VESK_RTC_ICSR_RSF);
    } else if(!(value & VESK_RTC_ICSR_RSF)) {
        set_flag_later(VESK_RTC_ICSR_RSF);
    }
}

void rtc_write(void*, uint32_t offset, uint32_t value, unsigned) {
    backup_domain_check();
    offset &= ~3u;
    // Every write, WPR included, is refused while the bus clock is off or the backup domain is not
    // writable.
    if(!apb_clocked() || !vesk_sim_pwr_backup_writable()) {
        model.refused++;
        return;
    }
    advance();
    if(offset == VESK_RTC_WPR) {
        const uint32_t key = value & 0xFF;
        model.wpr_step = key == VESK_RTC_WPR_KEY1 ? 1 : (key == VESK_RTC_WPR_KEY2 && model.wpr_step == 1 ? 2 : 0);
        return;
    }
    if(offset == VESK_RTC_ICSR) {
        write_icsr(value);
        return;
    }
    const bool calendar = offset == VESK_RTC_TR || offset == VESK_RTC_DR || offset == VESK_RTC_PRER;
    // Calendar and prescaler writes need INITF, not only INIT: written between the two they are
    // refused.
    if((write_protected(offset) && model.wpr_step != 2) || (calendar && !(model.icsr & VESK_RTC_ICSR_INITF))) {
        model.refused++;
        return;
    }
    switch(offset) {
    case VESK_RTC_TR:
        // Bits outside the time fields are dropped.
        model.tr_written = value & 0x007F7F7Fu;
        break;
    case VESK_RTC_DR:
        model.dr_written = value & 0x00FFFF3Fu;
        break;
    case VESK_RTC_PRER:
        model.prer = value & (VESK_RTC_PRER_A | VESK_RTC_PRER_S);
        break;
    case VESK_RTC_CR:
        model.cr = value;
        break;
    case VESK_RTC_PRIVCFGR:
        model.privcfgr = value;
        break;
    default:
        break;
    }
}

uint32_t tamp_read(void*, uint32_t offset, unsigned) {
    backup_domain_check();
    offset &= ~3u;
    // Backup register index from the offset: BKP0R + 8 gives bkp[2]; unlike the RTC, no bus clock
    // is checked.
    if(offset >= VESK_TAMP_BKP0R && offset < VESK_TAMP_BKP0R + 4 * VESK_TAMP_BKP_COUNT) {
        return model.bkp[(offset - VESK_TAMP_BKP0R) / 4];
    }
    if(offset == VESK_TAMP_SECCFGR) return model.tamp_seccfgr;
    if(offset == VESK_TAMP_PRIVCFGR) return model.tamp_privcfgr;
    return 0;
}

void tamp_write(void*, uint32_t offset, uint32_t value, unsigned) {
    backup_domain_check();
    offset &= ~3u;
    if(!vesk_sim_pwr_backup_writable()) {
        model.refused++;
        return;
    }
    if(offset >= VESK_TAMP_BKP0R && offset < VESK_TAMP_BKP0R + 4 * VESK_TAMP_BKP_COUNT) {
        model.bkp[(offset - VESK_TAMP_BKP0R) / 4] = value;
    } else if(offset == VESK_TAMP_SECCFGR) {
        model.tamp_seccfgr = value;
    } else if(offset == VESK_TAMP_PRIVCFGR) {
        model.tamp_privcfgr = value;
    }
}

void attach() {
    model = Model{};
    // Taken from the clock controller now, so the attach itself does not read as a domain reset.
    model.domain_resets = vesk_sim_rcc_backup_domain_resets();
    vesk_sim_bus_map("RTC", VESK_RTC_BASE, VESK_RTC_SIZE, rtc_read, rtc_write, nullptr);
    vesk_sim_bus_map("TAMP", VESK_TAMP_BASE, VESK_TAMP_SIZE, tamp_read, tamp_write, nullptr);
    // A reset leaves the backup domain as it is; pending flags of the old run are dropped
    // with the scheduled actions, so they are set at once if their condition holds.
    vesk_sim_on_reset(
        [](void*) {
            // Relocks write protection; the calendar, prescalers and backup registers stay.
            model.wpr_step = 0;
            // Flags whose scheduled setting was dropped by the reset are set at once when their
            // condition holds.
            if((model.icsr & VESK_RTC_ICSR_INIT) && clocked()) model.icsr |= VESK_RTC_ICSR_INITF;
            if(!(model.icsr & VESK_RTC_ICSR_INIT) && clocked()) model.icsr |= VESK_RTC_ICSR_RSF;
        },
        nullptr);
}

} // namespace

extern "C" {

VeskSimRtcCalendar vesk_sim_rtc_calendar(void) {
    backup_domain_check();
    // Counts up to the current virtual time before breaking the calendar down.
    advance();
    const std::tm t = broken_down();
    return VeskSimRtcCalendar{static_cast<uint16_t>(t.tm_year + 1900), static_cast<uint8_t>(t.tm_mon + 1),
                              static_cast<uint8_t>(t.tm_mday),         static_cast<uint8_t>(t.tm_hour),
                              static_cast<uint8_t>(t.tm_min),          static_cast<uint8_t>(t.tm_sec),
                              static_cast<uint8_t>(model.weekday)};
}

void vesk_sim_rtc_set_calendar(const VeskSimRtcCalendar* calendar) {
    backup_domain_check();
    std::tm t{};
    t.tm_year = calendar->year - 1900;
    t.tm_mon = calendar->month - 1;
    t.tm_mday = calendar->day;
    t.tm_hour = calendar->hour;
    t.tm_min = calendar->minute;
    t.tm_sec = calendar->second;
    model.seconds = static_cast<int64_t>(timegm(&t)) - kEpoch2000;
    model.weekday = calendar->weekday;
    model.cycles = 0;
    // Counting restarts from now, so no time before the preset is added to it.
    model.counted_ns = vesk_sim_now_ns();
    // INITS marks the calendar initialised, as after the image's own initialisation.
    model.icsr |= VESK_RTC_ICSR_INITS;
}

bool vesk_sim_rtc_counting(void) {
    backup_domain_check();
    return counting();
}

uint32_t vesk_sim_rtc_backup_register(uint32_t index) {
    backup_domain_check();
    return index < VESK_TAMP_BKP_COUNT ? model.bkp[index] : 0;
}

void vesk_sim_rtc_set_backup_register(uint32_t index, uint32_t value) {
    backup_domain_check();
    if(index < VESK_TAMP_BKP_COUNT) model.bkp[index] = value;
}

uint32_t vesk_sim_rtc_refused_writes(void) {
    return model.refused;
}

} // extern "C"

VESK_SIM_MODEL(rtc, attach)
