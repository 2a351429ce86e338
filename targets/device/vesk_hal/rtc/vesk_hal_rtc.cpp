// Every wait on the backup domain is bounded: a crystal that never starts or a domain that
// never grants write access leaves the system running without the clock instead of hanging
// the start-up. The calendar then stays put and timestamps read 0.

#include "vesk_hal_rtc.h"

#include <vesk_mmio.h>

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_common_defines.h>
#include <vesk/core/vesk_kernel.h>
#include <vesk/core/vesk_log.h>

#include "clock/vesk_hal_bus.h"
#include "clock/vesk_hal_pwr_regs.h"
#include "clock/vesk_hal_rcc_regs.h"
#include "vesk_hal_cortex.h"
#include "vesk_hal_rtc_regs.h"

#define TAG "VeskHalRtc"

namespace {

constexpr uint32_t kBdcr = VESK_RCC_BASE + VESK_RCC_BDCR;
constexpr uint32_t kDbpr = VESK_PWR_BASE + VESK_PWR_DBPR;

constexpr uint32_t rtc(uint32_t offset) {
    return VESK_RTC_BASE + offset;
}
constexpr uint32_t tamp(uint32_t offset) {
    return VESK_TAMP_BASE + offset;
}

// The domain grants write access within a few cycles.
constexpr uint32_t kWriteAccessTimeoutUs = 1000;
// A crystal takes up to about two seconds to start at its lowest drive.
constexpr uint32_t kCrystalTimeoutUs = 5000000;
// Initialisation mode and the shadow registers follow within two cycles of the 32 kHz clock.
constexpr uint32_t kCalendarTimeoutUs = 100000;

constexpr uint32_t kAsynchronousPrescaler = 127;
constexpr uint32_t kSynchronousPrescaler = 255;

// Whether the calendar runs (its crystal started and the RTC clocked from it).
bool clock_running = false;

// Polls in bursts between looks at the clock: a register that keeps its value is a cheap
// loop on the simulated board, which skips ahead to its next event.
bool wait_for(uint32_t address, uint32_t mask, uint32_t timeout_us) {
    constexpr int kBurst = 16;
    const VeskHalCortexTimer timer = vesk_hal_cortex_timer_get(timeout_us);
    while(true) {
        for(int i = 0; i < kBurst; i++) {
            if(vesk_mmio_read32(address) & mask) return true;
        }
        if(vesk_hal_cortex_timer_is_expired(timer)) return (vesk_mmio_read32(address) & mask) != 0;
    }
}

bool enable_backup_write_access() {
    vesk_mmio_modify32(kDbpr, 0, VESK_PWR_DBPR_DBP);
    if(wait_for(kDbpr, VESK_PWR_DBPR_DBP, kWriteAccessTimeoutUs)) return true;
    VESK_LOG_E(TAG, "Backup domain write access not granted: running without the clock");
    return false;
}

// Backup-domain reset, then the crystal at its lowest drive as the RTC's clock.
bool start_crystal() {
    vesk_mmio_modify32(kBdcr, 0, VESK_RCC_BDCR_BDRST);
    vesk_mmio_modify32(kBdcr, VESK_RCC_BDCR_BDRST, 0);
    vesk_mmio_modify32(kBdcr, VESK_RCC_BDCR_LSEDRV, 0);
    vesk_mmio_modify32(kBdcr, 0, VESK_RCC_BDCR_LSEON);
    if(!wait_for(kBdcr, VESK_RCC_BDCR_LSERDY, kCrystalTimeoutUs)) {
        VESK_LOG_E(TAG, "LSE not ready: running without the clock");
        return false;
    }
    vesk_mmio_modify32(kBdcr, VESK_RCC_BDCR_RTCSEL, VESK_RCC_BDCR_RTCSEL_LSE);
    return true;
}

uint32_t bcd(uint32_t value) {
    return ((value / 10) << 4) | (value % 10);
}

uint32_t from_bcd(uint32_t word, uint32_t shift, uint32_t tens_mask) {
    return ((word >> (shift + 4)) & tens_mask) * 10 + ((word >> shift) & 0xF);
}

// The write protection lifted for the scope.
class Unprotected {
public:
    Unprotected() {
        vesk_mmio_write32(rtc(VESK_RTC_WPR), VESK_RTC_WPR_KEY1);
        vesk_mmio_write32(rtc(VESK_RTC_WPR), VESK_RTC_WPR_KEY2);
    }
    ~Unprotected() { vesk_mmio_write32(rtc(VESK_RTC_WPR), VESK_RTC_WPR_LOCK); }
    Unprotected(const Unprotected&) = delete;
    Unprotected& operator=(const Unprotected&) = delete;
};

bool enter_init_mode() {
    vesk_mmio_modify32(rtc(VESK_RTC_ICSR), 0, VESK_RTC_ICSR_INIT);
    if(wait_for(rtc(VESK_RTC_ICSR), VESK_RTC_ICSR_INITF, kCalendarTimeoutUs)) return true;
    vesk_mmio_modify32(rtc(VESK_RTC_ICSR), VESK_RTC_ICSR_INIT, 0);
    VESK_LOG_E(TAG, "Initialisation mode not entered");
    return false;
}

void exit_init_mode() {
    vesk_mmio_modify32(rtc(VESK_RTC_ICSR), VESK_RTC_ICSR_INIT, 0);
}

// Date and time into the calendar, the caller holding the write protection lifted.
void write_calendar(const DateTime& datetime) {
    if(!enter_init_mode()) return;
    vesk_mmio_write32(rtc(VESK_RTC_TR), bcd(datetime.hour) << VESK_RTC_TR_HU_SHIFT |
                                            bcd(datetime.minute) << VESK_RTC_TR_MNU_SHIFT |
                                            bcd(datetime.second) << VESK_RTC_TR_SU_SHIFT);
    vesk_mmio_write32(rtc(VESK_RTC_DR), bcd(datetime.year - 2000u) << VESK_RTC_DR_YU_SHIFT |
                                            uint32_t{datetime.weekday} << VESK_RTC_DR_WDU_SHIFT |
                                            bcd(datetime.month) << VESK_RTC_DR_MU_SHIFT |
                                            bcd(datetime.day) << VESK_RTC_DR_DU_SHIFT);
    exit_init_mode();
    vesk_hal_rtc_sync_shadow();
}

} // namespace

extern "C" {

void vesk_hal_rtc_init_early(void) {
    const uint32_t bdcr = vesk_mmio_read32(kBdcr);
    bool ready = true;
    if((bdcr & VESK_RCC_BDCR_RTCSEL) != VESK_RCC_BDCR_RTCSEL_LSE) {
        const bool power_was_on = vesk_mmio_read32(VESK_RCC_BASE + VESK_RCC_AHB3ENR) & VESK_RCC_AHB3ENR_PWREN;
        if(!power_was_on) vesk_hal_bus_enable(VeskHalBusPWR);
        ready = enable_backup_write_access() && start_crystal();
        if(!power_was_on) vesk_hal_bus_disable(VeskHalBusPWR);
    }
    vesk_mmio_modify32(kBdcr, 0, VESK_RCC_BDCR_RTCEN);
    vesk_hal_bus_enable(VeskHalBusRTCAPB);
    {
        VESK_CRITICAL_ENTER();
        vesk_mmio_modify32(VESK_RCC_BASE + VESK_RCC_SRDAMR, 0, VESK_RCC_SRDAMR_RTCAPBAMEN);
        VESK_CRITICAL_EXIT();
    }
    const uint32_t running = VESK_RCC_BDCR_LSERDY | VESK_RCC_BDCR_RTCEN;
    clock_running = ready && (vesk_mmio_read32(kBdcr) & running) == running;
}

void vesk_hal_rtc_deinit_early(void) {}

void vesk_hal_rtc_init(void) {
    if(!clock_running) {
        VESK_LOG_E(TAG, "No clock: timestamps are 0");
        return;
    }
    {
        Unprotected unprotected;
        if(enter_init_mode()) {
            vesk_mmio_modify32(rtc(VESK_RTC_CR), VESK_RTC_CR_FMT, 0);
            vesk_mmio_write32(rtc(VESK_RTC_PRER), kSynchronousPrescaler << VESK_RTC_PRER_S_SHIFT);
            vesk_mmio_write32(rtc(VESK_RTC_PRER), kAsynchronousPrescaler << VESK_RTC_PRER_A_SHIFT |
                                                      kSynchronousPrescaler << VESK_RTC_PRER_S_SHIFT);
            exit_init_mode();
            vesk_hal_rtc_sync_shadow();
        }
        vesk_mmio_write32(rtc(VESK_RTC_PRIVCFGR), 0);
    }
    vesk_mmio_modify32(tamp(VESK_TAMP_SECCFGR), VESK_TAMP_SECCFGR_BKP_ZONES, 0);
    vesk_mmio_write32(tamp(VESK_TAMP_PRIVCFGR), 0);

    if(vesk_mmio_read32(tamp(VESK_TAMP_BKP0R)) != VESK_HAL_RTC_FIRST_START_MARKER) {
        vesk_mmio_write32(tamp(VESK_TAMP_BKP0R), VESK_HAL_RTC_FIRST_START_MARKER);
        DateTime first_start = {0, 0, 0, 1, 1, 2025, 3};
        vesk_hal_rtc_set_datetime(&first_start);
    }
    VESK_LOG_I(TAG, "Init OK");
}

void vesk_hal_rtc_get_datetime(DateTime* datetime) {
    vesk_check(!vesk_kernel_is_irq_or_masked());
    vesk_check(datetime);
    VESK_CRITICAL_ENTER();
    // The time first: reading it holds the date until the date is read.
    const uint32_t time = vesk_mmio_read32(rtc(VESK_RTC_TR));
    const uint32_t date = vesk_mmio_read32(rtc(VESK_RTC_DR));
    VESK_CRITICAL_EXIT();
    datetime->hour = static_cast<uint8_t>(from_bcd(time, VESK_RTC_TR_HU_SHIFT, 0x3));
    datetime->minute = static_cast<uint8_t>(from_bcd(time, VESK_RTC_TR_MNU_SHIFT, 0x7));
    datetime->second = static_cast<uint8_t>(from_bcd(time, VESK_RTC_TR_SU_SHIFT, 0x7));
    datetime->day = static_cast<uint8_t>(from_bcd(date, VESK_RTC_DR_DU_SHIFT, 0x3));
    datetime->month = static_cast<uint8_t>(from_bcd(date, VESK_RTC_DR_MU_SHIFT, 0x1));
    datetime->year = static_cast<uint16_t>(2000 + from_bcd(date, VESK_RTC_DR_YU_SHIFT, 0xF));
    datetime->weekday = static_cast<uint8_t>((date >> VESK_RTC_DR_WDU_SHIFT) & 0x7);
}

void vesk_hal_rtc_set_datetime(DateTime* datetime) {
    vesk_check(!vesk_kernel_is_irq_or_masked());
    vesk_check(datetime);
    VESK_CRITICAL_ENTER();
    {
        Unprotected unprotected;
        write_calendar(*datetime);
    }
    VESK_CRITICAL_EXIT();
}

uint32_t vesk_hal_rtc_get_timestamp(void) {
    if(!clock_running) return 0;
    DateTime now;
    vesk_hal_rtc_get_datetime(&now);
    return datetime_datetime_to_timestamp(&now);
}

void vesk_hal_rtc_sync_shadow(void) {
    if(vesk_mmio_read32(rtc(VESK_RTC_CR)) & VESK_RTC_CR_BYPSHAD) return;
    // RSF clears by writing 0 to it; INIT keeps its state.
    vesk_mmio_write32(rtc(VESK_RTC_ICSR), vesk_mmio_read32(rtc(VESK_RTC_ICSR)) & VESK_RTC_ICSR_INIT);
    if(!wait_for(rtc(VESK_RTC_ICSR), VESK_RTC_ICSR_RSF, kCalendarTimeoutUs)) {
        VESK_LOG_E(TAG, "Calendar registers not synchronised");
    }
}

} // extern "C"
