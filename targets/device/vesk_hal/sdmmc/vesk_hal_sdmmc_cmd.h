#pragma once
// Command-level access to the SDMMC1 host: host set-up, one command with the checks of its
// response type, data-path set-up and FIFO reads. Results are VeskHalSdError bits plus the
// two command-line codes below.

#include <stddef.h>
#include <stdint.h>

#include "vesk_hal_cortex.h"
#include "vesk_hal_sdmmc.h"

namespace sdmmc_cmd {

// The response's CRC failed / no response came.
inline constexpr VeskHalSdError kCmdCrcFail = 0x1u;
inline constexpr VeskHalSdError kCmdResponseTimeout = 0x4u;

// A time limit of any length on the cycle counter (which wraps every few tens of seconds).
class Deadline {
public:
    explicit Deadline(uint64_t microseconds);
    bool expired();

private:
    void arm();
    uint64_t remaining_us_;
    VeskHalCortexTimer timer_;
};

struct HostSetup {
    bool power_save;
    uint32_t bus_width; // 1, 4 or 8
    uint32_t divider;
};
void host_init(const HostSetup& setup);
void host_set_bits(uint32_t clkcr_bits, bool on);
uint32_t host_divider();
uint32_t host_bus_width();
void power_on();
bool powered();

void clear_static_flags();

// Card status bits of an R1 response turned into error bits (0 when none is set).
VeskHalSdError r1_errors(uint32_t card_status);

VeskHalSdError go_idle();                                                 // CMD0
VeskHalSdError r1(uint32_t index, uint32_t argument, uint32_t extra = 0); // R1 / R1b commands
VeskHalSdError r2(uint32_t index, uint32_t argument, uint32_t out[4]);    // CID / CSD
VeskHalSdError r3(uint32_t index, uint32_t argument, uint32_t* ocr);      // operating conditions
VeskHalSdError r6(uint32_t argument, uint16_t* rca);                      // SD CMD3
VeskHalSdError r7(uint32_t argument);                                     // SD CMD8
uint32_t response1();

// Data path: timeout in bus clocks, length in bytes, block size a power of two.
void config_data(uint32_t timeout, uint32_t length, uint32_t block_size, bool to_host, bool enable);
uint32_t read_fifo();

} // namespace sdmmc_cmd
