/*
 * Turns the parsed Options into faults inside the simulated card, internal flash and Si917 models,
 * and counts flash operations and card writes so that a power cut can follow the Nth one.
 * arm_world sets the faults that last for the whole world and hooks the two counters into the card
 * and flash models. arm_boot runs again after each boot and schedules the timed power cut and card
 * removal, skipping any that has already happened. The static callbacks receive this object as
 * void*, and options_ is a reference, so both the FaultSwitches and its Options must outlive the
 * world they armed.
 */
#include "fault_switches.hpp"

#include "vesk_hal_flash_regs.h"
#include "vesk_sim.h"
#include "vesk_sim_flash.h"
#include "vesk_sim_sdmmc.hpp"
#include "vesk_sim_si917.hpp"

namespace tambrel_sim {
namespace {

// A failed write window reports a programming error, a failed erase an operation error.
constexpr uint32_t kFlashOperationError = VESK_FLASH_NSSR_OPERR;
constexpr uint32_t kFlashProgrammingError = VESK_FLASH_NSSR_PROGERR;
constexpr uint32_t kFlashBusy = VESK_FLASH_NSSR_BSY;

// Truncates to whole nanoseconds, so 1.5 s becomes 1500000000 ns; the parser only accepts values
// of 0 or more.
uint64_t ns_from_seconds(double seconds) {
    return static_cast<uint64_t>(seconds * 1e9);
}

// Maps a silence point's command-line name to the model's Point, and an unknown name to
// Point::None; options.cpp accepts only the names in its kSilencePoints, which are the same ten.
vesk::sim::si917::Point silence_point(const std::string& name) {
    using vesk::sim::si917::Point;
    struct Named {
        const char* name;
        Point point;
    };
    static constexpr Named kPoints[] = {
        {"banner", Point::Banner},
        {"menu", Point::Menu},
        {"rate-list", Point::RateList},
        {"handshake", Point::Handshake},
        {"rate-updated", Point::RateUpdated},
        {"next-command", Point::NextCommand},
        {"slot-prompt", Point::SlotPrompt},
        {"send-prompt", Point::SendPrompt},
        {"kermit-reply", Point::KermitReply},
        {"install-result", Point::InstallResult},
    };
    for(const Named& n : kPoints) {
        if(name == n.name) return n.point;
    }
    return Point::None;
}

} // namespace

FaultSwitches::FaultSwitches(const Options& options) : options_(options) {}

void FaultSwitches::arm_world() {
    const Options& o = options_;
    vesk::sim::CardFaults& card = vesk::sim::sdmmc::faults();
    card.no_card = o.no_card;
    // Optional card faults change the model's setting only when given on the command line.
    if(o.card_errors_from_block) card.data_errors_from_block = *o.card_errors_from_block;
    if(o.card_errors_after_blocks) card.data_errors_after_blocks = *o.card_errors_after_blocks;
    // Counts every block written in this world, across boots; the equality test cuts the power
    // only at exactly the Nth write.
    card.on_block_written = [this](uint64_t) {
        ++card_writes_;
        if(options_.power_cut_after_card_write && card_writes_ == *options_.power_cut_after_card_write) cut_power(this);
    };

    // Each flash fault passes N, the number of good operations of its kind before the fault
    // starts.
    if(o.flash_erase_error) vesk_sim_flash_fail_erase(kFlashOperationError, *o.flash_erase_error);
    if(o.flash_program_error) vesk_sim_flash_fail_program(kFlashProgrammingError, *o.flash_program_error);
    if(o.flash_stuck_busy) vesk_sim_flash_hold_status(kFlashBusy, *o.flash_stuck_busy);
    // From here on, every flash operation that ends calls flash_operation_ended with this object.
    vesk_sim_flash_set_observer(flash_operation_ended, this);
    // Writes the hardware target byte straight into the model's OTP area, where the board's
    // factory record lives.
    if(o.board_target) vesk_sim_flash_otp(nullptr)[VESK_FLASH_OTP_BOARD_TARGET] = *o.board_target;

    vesk::sim::si917::Settings& si917 = vesk::sim::si917::settings();
    if(o.si917_silent) {
        si917.silent_from = silence_point(o.si917_silent->point);
        si917.silent_packet = o.si917_silent->packet;
    }
    si917.install_fails = o.si917_install_fails;
    if(o.si917_nak_packet) {
        si917.kermit_fault = vesk::sim::si917::KermitFault::Nak;
        si917.kermit_fault_packet = *o.si917_nak_packet;
    }
}

void FaultSwitches::arm_boot() {
    const uint64_t now = vesk_sim_now_ns();
    // Turns an absolute virtual time into a delay from now; a time already past gives 0, so it
    // fires at once. Example: a cut at 2 s with the boot at 1.5 s gives 500000000 ns.
    auto at = [now](double seconds) { return ns_from_seconds(seconds) > now ? ns_from_seconds(seconds) - now : 0; };
    // The flags keep a cut or removal that already happened from being scheduled again after a
    // reset.
    if(options_.power_cut_at && !power_cut_) vesk_sim_schedule_ns(at(*options_.power_cut_at), cut_power, this);
    if(options_.card_removed_at && !card_removed_) {
        vesk_sim_schedule_ns(at(*options_.card_removed_at), remove_card, this);
    }
}

void FaultSwitches::cut_power(void* self) {
    // The CPU stops at once: nothing more reaches the card or the flash.
    static_cast<FaultSwitches*>(self)->power_cut_ = true;
    // The reset request stops the CPU, and the run loop sees power_cut() and boots nothing more.
    vesk_sim_request_reset();
}

void FaultSwitches::remove_card(void* self) {
    static_cast<FaultSwitches*>(self)->card_removed_ = true;
    // The slot stays empty for the rest of this world.
    vesk::sim::sdmmc::faults().no_card = true;
}

void FaultSwitches::flash_operation_ended(void* self) {
    auto* faults = static_cast<FaultSwitches*>(self);
    ++faults->flash_operations_;
    // Like the card counter, this fires only at exactly the Nth ended operation.
    if(faults->options_.power_cut_after_flash && faults->flash_operations_ == *faults->options_.power_cut_after_flash) {
        cut_power(self);
    }
}

} // namespace tambrel_sim
