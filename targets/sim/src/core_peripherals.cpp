// The core's own peripherals on the bus: the system control space (SysTick, NVIC, SCB, MPU,
// debug registers) and the cycle counter.
#include "sim_state.h"
#include "vesk_core_regs.h"

namespace vesk::sim {

// One SysTick period is LOAD + 1 counts, since the counter runs from LOAD down to zero before it
// reloads; LOAD 999 gives 1000 cycles between fires.
uint64_t systick_period() {
    return static_cast<uint64_t>(g->systick_load) + 1;
}

// Both conditions are needed: with ENABLE set but LOAD zero the counter never fires, so callers do
// not treat systick_next as a due time.
bool systick_running() {
    return (g->systick_ctrl & VESK_SYSTICK_CTRL_ENABLE) != 0 && g->systick_load != 0;
}

// COUNTFLAG stays set until the next read of CTRL, and the exception is only made pending when
// TICKINT is set. The next fire is one period after the scheduled one, not after now, so a tick
// handled late does not push every later tick back.
void systick_fire() {
    recheck_events();
    g->systick_countflag = true;
    if(g->systick_ctrl & VESK_SYSTICK_CTRL_TICKINT) set_pending(VESK_EXCEPTION_SYSTICK, true);
    g->systick_next += systick_period();
}

namespace {

// Packs one flag of 32 consecutive external interrupts into a register word, bit i for IRQ
// first_irq + i, which is exception 16 + first_irq + i. Bits for IRQs at or past
// VESK_SIM_IRQ_COUNT read as zero.
uint32_t bits_of(uint32_t first_irq, bool Exception::*flag) {
    uint32_t v = 0;
    for(uint32_t i = 0; i < 32 && first_irq + i < VESK_SIM_IRQ_COUNT; ++i) {
        if(g->exc[16 + first_irq + i].*flag) v |= 1u << i;
    }
    return v;
}

// Only the bits set in mask are changed, so zero bits of a set-enable or clear-enable write leave
// their interrupts as they were.
void set_bits(uint32_t first_irq, bool Exception::*flag, uint32_t mask, bool value) {
    for(uint32_t i = 0; i < 32 && first_irq + i < VESK_SIM_IRQ_COUNT; ++i) {
        if(mask & (1u << i)) g->exc[16 + first_irq + i].*flag = value;
    }
}

// Goes through set_pending rather than the field, so pending_bits stays in step and a newly
// pending interrupt can be taken at once.
void set_pending_bits(uint32_t first_irq, uint32_t mask, bool value) {
    for(uint32_t i = 0; i < 32 && first_irq + i < VESK_SIM_IRQ_COUNT; ++i) {
        if(mask & (1u << i)) set_pending(16 + first_irq + i, value);
    }
}

// VECTACTIVE is the number of the running exception (0 in thread mode); of the pending state, only
// PendSV and SysTick are reported.
uint32_t icsr() {
    uint32_t v = g->current & VESK_SCB_ICSR_VECTACTIVE;
    if(g->exc[VESK_EXCEPTION_PENDSV].pending) v |= VESK_SCB_ICSR_PENDSVSET;
    if(g->exc[VESK_EXCEPTION_SYSTICK].pending) v |= VESK_SCB_ICSR_PENDSTSET;
    return v;
}

// NVIC IPR byte k belongs to IRQ k (exception 16 + k), and SHPR byte k to exception 4 + k, so the
// 12 SHPR bytes cover exceptions 4 to 15. Any other address gives nullptr.
uint8_t* priority_byte(uint32_t address) {
    if(address >= VESK_NVIC_IPR && address < VESK_NVIC_IPR + VESK_SIM_IRQ_COUNT) {
        return &g->exc[16 + (address - VESK_NVIC_IPR)].priority;
    }
    if(address >= VESK_SCB_SHPR && address < VESK_SCB_SHPR + 12) return &g->exc[4 + (address - VESK_SCB_SHPR)].priority;
    return nullptr;
}

// The bus passes an offset from the region base; adding the SCS base back lets the absolute
// register constants be compared directly.
uint32_t scs_read(void*, uint32_t offset, unsigned size) {
    uint32_t address = 0xE000E000u + offset;
    uint32_t aligned = address & ~3u;
    // Priority registers are byte arrays, so the word is built from four separately looked-up
    // bytes. A byte outside both ranges reads as zero, and byte_lane then picks the bytes the
    // access asked for.
    if(priority_byte(address) != nullptr) {
        uint32_t word = 0;
        for(uint32_t i = 0; i < 4; ++i) {
            uint8_t* p = priority_byte(aligned + i);
            if(p != nullptr) word |= static_cast<uint32_t>(*p) << (8 * i);
        }
        return byte_lane(word, address, size);
    }
    uint32_t word = 0;
    // Set and clear registers read back the same state. Each register word covers 32 IRQs, so
    // (word offset) * 8 is its first IRQ: offset 8 gives IRQ 64.
    if(aligned >= VESK_NVIC_ISER && aligned < VESK_NVIC_ISER + 0x40) {
        word = bits_of((aligned - VESK_NVIC_ISER) * 8, &Exception::enabled);
    } else if(aligned >= VESK_NVIC_ICER && aligned < VESK_NVIC_ICER + 0x40) {
        word = bits_of((aligned - VESK_NVIC_ICER) * 8, &Exception::enabled);
    } else if(aligned >= VESK_NVIC_ISPR && aligned < VESK_NVIC_ISPR + 0x40) {
        word = bits_of((aligned - VESK_NVIC_ISPR) * 8, &Exception::pending);
    } else if(aligned >= VESK_NVIC_ICPR && aligned < VESK_NVIC_ICPR + 0x40) {
        word = bits_of((aligned - VESK_NVIC_ICPR) * 8, &Exception::pending);
    } else if(aligned >= VESK_NVIC_IABR && aligned < VESK_NVIC_IABR + 0x40) {
        word = bits_of((aligned - VESK_NVIC_IABR) * 8, &Exception::active);
    } else if(aligned == VESK_MPU_RBAR || aligned == VESK_MPU_RLAR) {
        // RNR selects which of the 16 region slots RBAR and RLAR show; the & 15 keeps the index
        // inside the arrays.
        word = aligned == VESK_MPU_RBAR ? g->mpu_rbar[g->mpu_rnr & 15] : g->mpu_rlar[g->mpu_rnr & 15];
    } else {
        switch(aligned) {
        case VESK_SYSTICK_CTRL:
            // The read clears COUNTFLAG, so a loop polling CTRL sees each wrap only once.
            word = g->systick_ctrl | (g->systick_countflag ? VESK_SYSTICK_CTRL_COUNTFLAG : 0);
            g->systick_countflag = false;
            break;
        case VESK_SYSTICK_LOAD:
            word = g->systick_load;
            break;
        case VESK_SYSTICK_VAL:
            // VAL is not stored; it is worked out from the time left until the next fire. With a
            // period of 1000 and the fire 250 cycles ahead, it reads 250.
            word = systick_running() ? static_cast<uint32_t>((g->systick_next - g->now) % systick_period()) : 0;
            break;
        case VESK_SYSTICK_CALIB:
            word = g->clock_hz / 8000;
            break;
        case VESK_SCB_CPUID:
            word = 0x410FD214u;
            break;
        case VESK_SCB_ICSR:
            word = icsr();
            break;
        case VESK_SCB_VTOR:
            word = g->vtor;
            break;
        case VESK_SCB_AIRCR:
            word = 0xFA050000u | (g->aircr & 0x700u);
            break;
        case VESK_SCB_SCR:
            word = g->scr;
            break;
        case VESK_SCB_CCR:
            word = g->ccr;
            break;
        case VESK_SCB_SHCSR:
            word = g->shcsr;
            break;
        case VESK_SCB_CFSR:
            word = g->cfsr;
            break;
        case VESK_SCB_HFSR:
            word = g->hfsr;
            break;
        case VESK_SCB_MMFAR:
            word = g->mmfar;
            break;
        case VESK_SCB_BFAR:
            word = g->bfar;
            break;
        case VESK_SCB_CPACR:
            word = g->cpacr;
            break;
        case VESK_MPU_TYPE:
            word = 8u << 8;
            break;
        case VESK_MPU_CTRL:
            word = g->mpu_ctrl;
            break;
        case VESK_MPU_RNR:
            word = g->mpu_rnr;
            break;
        case VESK_MPU_MAIR0:
            word = g->mpu_mair[0];
            break;
        case VESK_MPU_MAIR1:
            word = g->mpu_mair[1];
            break;
        case VESK_DEBUG_DHCSR:
            word = 0;
            break; // no debugger attached
        case VESK_DEBUG_DEMCR:
            word = g->demcr;
            break;
        default:
            word = 0;
            break; // the rest reads as zero
        }
    }
    return byte_lane(word, address, size);
}

void scs_write(void*, uint32_t offset, uint32_t value, unsigned size) {
    may_take(); // enables, priorities
    uint32_t address = 0xE000E000u + offset;
    uint32_t aligned = address & ~3u;
    if(priority_byte(address) != nullptr) {
        for(uint32_t i = 0; i < size; ++i) {
            uint8_t* p = priority_byte(address + i);
            // Only the top four bits of each priority byte are kept, so writing 0x25 stores 0x20.
            // This matches vesk_sim_irq_set_priority, which stores priority << 4.
            if(p != nullptr) *p = static_cast<uint8_t>((value >> (8 * i)) & 0xF0u);
        }
        return;
    }
    // A narrow write is shifted into its byte lane so that the word-based handlers below see its
    // bits at their true positions. A byte 0x01 written to ISER + 1 becomes 0x100 and enables IRQ
    // 8.
    if(size != 4) value <<= (address & 3u) * 8u;
    if(aligned >= VESK_NVIC_ISER && aligned < VESK_NVIC_ISER + 0x40) {
        set_bits((aligned - VESK_NVIC_ISER) * 8, &Exception::enabled, value, true);
    } else if(aligned >= VESK_NVIC_ICER && aligned < VESK_NVIC_ICER + 0x40) {
        set_bits((aligned - VESK_NVIC_ICER) * 8, &Exception::enabled, value, false);
    } else if(aligned >= VESK_NVIC_ISPR && aligned < VESK_NVIC_ISPR + 0x40) {
        set_pending_bits((aligned - VESK_NVIC_ISPR) * 8, value, true);
    } else if(aligned >= VESK_NVIC_ICPR && aligned < VESK_NVIC_ICPR + 0x40) {
        set_pending_bits((aligned - VESK_NVIC_ICPR) * 8, value, false);
    } else if(aligned == VESK_MPU_RBAR) {
        g->mpu_rbar[g->mpu_rnr & 15] = value;
    } else if(aligned == VESK_MPU_RLAR) {
        g->mpu_rlar[g->mpu_rnr & 15] = value;
    } else {
        switch(aligned) {
        case VESK_SYSTICK_CTRL: {
            recheck_events();
            bool was_running = systick_running();
            g->systick_ctrl = value & 7u;
            // Only a stopped-to-running change schedules a fire, one period from now; rewriting
            // CTRL while the counter runs keeps the current schedule.
            if(!was_running && systick_running()) g->systick_next = g->now + systick_period();
            break;
        }
        case VESK_SYSTICK_LOAD:
            recheck_events();
            // LOAD is 24 bits wide. systick_next is not moved here, so a new LOAD takes effect at
            // the next fire, when systick_fire adds the new period.
            g->systick_load = value & 0xFFFFFFu;
            break;
        case VESK_SYSTICK_VAL:
            recheck_events();
            // Any write to VAL restarts a full period from now and clears COUNTFLAG, whatever
            // value was written.
            g->systick_countflag = false;
            if(systick_running()) g->systick_next = g->now + systick_period();
            break;
        case VESK_SCB_ICSR:
            if(value & VESK_SCB_ICSR_PENDSVSET) set_pending(VESK_EXCEPTION_PENDSV, true);
            if(value & VESK_SCB_ICSR_PENDSVCLR) set_pending(VESK_EXCEPTION_PENDSV, false);
            if(value & VESK_SCB_ICSR_PENDSTSET) set_pending(VESK_EXCEPTION_SYSTICK, true);
            if(value & VESK_SCB_ICSR_PENDSTCLR) set_pending(VESK_EXCEPTION_SYSTICK, false);
            break;
        case VESK_SCB_VTOR:
            g->vtor = value;
            break;
        case VESK_SCB_AIRCR:
            // The write is ignored unless its upper half carries VESK_SCB_AIRCR_VECTKEY; only bits
            // 8 to 10 are then kept. A reset request only sets a flag, and the CPU stops with
            // VeskSimStopReset when the simulator next checks for stops.
            if((value & 0xFFFF0000u) == VESK_SCB_AIRCR_VECTKEY) {
                g->aircr = value & 0x700u;
                if(value & VESK_SCB_AIRCR_SYSRESETREQ) {
                    g->reset_requested = true;
                    attention();
                }
            }
            break;
        case VESK_SCB_SCR:
            g->scr = value;
            break;
        case VESK_SCB_CCR:
            g->ccr = value;
            break;
        case VESK_SCB_SHCSR:
            g->shcsr = value;
            break;
        case VESK_SCB_CFSR:
            g->cfsr &= ~value; // write 1 to clear
            break;
        case VESK_SCB_HFSR:
            // HFSR is write-one-to-clear, like CFSR.
            g->hfsr &= ~value;
            break;
        case VESK_SCB_MMFAR:
            g->mmfar = value;
            break;
        case VESK_SCB_BFAR:
            g->bfar = value;
            break;
        case VESK_SCB_CPACR:
            g->cpacr = value;
            break;
        case VESK_MPU_CTRL:
            g->mpu_ctrl = value;
            break;
        case VESK_MPU_RNR:
            // RNR is kept to 0..15 so that later RBAR and RLAR accesses index the 16-entry arrays
            // within bounds.
            g->mpu_rnr = value & 15u;
            break;
        case VESK_MPU_MAIR0:
            g->mpu_mair[0] = value;
            break;
        case VESK_MPU_MAIR1:
            g->mpu_mair[1] = value;
            break;
        case VESK_DEBUG_DEMCR:
            g->demcr = value;
            break;
        default:
            break;
        }
    }
}

uint32_t dwt_read(void*, uint32_t offset, unsigned size) {
    // Word offset 0 is the DWT control register and word offset 4 the cycle counter; every other
    // DWT register reads as zero.
    uint32_t word = (offset & ~3u) == 4 ? cycle_counter() : (offset & ~3u) == 0 ? g->dwt_ctrl : 0;
    return byte_lane(word, offset, size);
}

void dwt_write(void*, uint32_t offset, uint32_t value, unsigned) {
    if(offset == 0) g->dwt_ctrl = value;
    // Writing the counter records the current time and the written value as the counter's new
    // starting point. Only writes at exactly offsets 0 and 4 are handled.
    if(offset == 4) {
        g->cyccnt_base = g->now;
        g->cyccnt_offset = value;
    }
}

} // namespace

// Each region is 4 KiB. vesk_sim_bus_map first unmaps any region at the same base, so calling this
// again replaces the two mappings rather than stacking copies.
void map_core_peripherals() {
    vesk_sim_bus_map("SCS", 0xE000E000u, 0x1000u, scs_read, scs_write, nullptr);
    vesk_sim_bus_map("DWT", 0xE0001000u, 0x1000u, dwt_read, dwt_write, nullptr);
}

} // namespace vesk::sim
