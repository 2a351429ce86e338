// The simulated board: one Cortex-M33 on virtual time, its interrupt controller, the
// peripheral bus and the models on it. One instance per process, shared by the image
// (through the register-access layer and the kernel port) and by host code (tests, the
// simulator front end, peripheral models).
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- virtual time ----
// A 64-bit cycle counter at the core clock (160 MHz unless a model changes it).
uint64_t vesk_sim_now_cycles(void);
uint64_t vesk_sim_now_ns(void);
uint32_t vesk_sim_core_clock_hz(void);
void vesk_sim_set_core_clock_hz(uint32_t hz);
uint64_t vesk_sim_ns_to_cycles(uint64_t ns);
// A virtual time in CPU cycles as nanoseconds (rounded down).
uint64_t vesk_sim_cycles_to_ns(uint64_t cycles);

// ---- scheduled actions of models ----
// The callback runs when virtual time reaches the due time, on the host side of the CPU
// (it must not call image code); it may change model state, raise interrupts and
// schedule further actions. Actions due at the same time run in the order scheduled.
typedef void (*VeskSimAction)(void* context);
typedef uint64_t VeskSimActionId;
VeskSimActionId vesk_sim_schedule_ns(uint64_t delay_ns, VeskSimAction action, void* context);
VeskSimActionId vesk_sim_schedule_cycles(uint64_t delay_cycles, VeskSimAction action, void* context);
// Returns false when the action already ran or was cancelled.
bool vesk_sim_cancel(VeskSimActionId id);

// ---- peripheral bus ----
// A model maps an address range; offsets passed to its callbacks are relative to base.
// size is 1, 2 or 4 bytes.
typedef uint32_t (*VeskSimBusRead)(void* context, uint32_t offset, unsigned size);
typedef void (*VeskSimBusWrite)(void* context, uint32_t offset, uint32_t value, unsigned size);
void vesk_sim_bus_map(const char* name, uint32_t base, uint32_t size, VeskSimBusRead read, VeskSimBusWrite write,
                      void* context);
void vesk_sim_bus_unmap(uint32_t base);
// Accesses to unmapped addresses read 0 and are counted here (a test can check for none).
uint64_t vesk_sim_bus_unmapped_accesses(void);
// Called by a read callback: the value it returns changes only through a write or a scheduled
// action (never with time alone). The CPU reading it again unchanged is waiting, and time jumps
// to the next action at once instead of after a run of reads.
void vesk_sim_bus_read_steady(void);
// Called by a read callback of a model that works out a change lazily: the value it returns
// stays the same until virtual time `cycle` (unless the CPU writes). The CPU reading it again
// unchanged jumps there at once.
void vesk_sim_bus_read_stable_until(uint64_t cycle);

// ---- interrupts ----
// irqn is the device interrupt number (exception 16 + irqn). Raising sets the pending
// flag; the CPU takes it at its next preemption point when enabled and urgent enough.
void vesk_sim_irq_raise(uint32_t irqn);
void vesk_sim_irq_clear(uint32_t irqn);
bool vesk_sim_irq_is_pending(uint32_t irqn);
bool vesk_sim_irq_is_enabled(uint32_t irqn);
void vesk_sim_irq_set_enabled(uint32_t irqn, bool enabled);
void vesk_sim_irq_set_priority(uint32_t irqn, uint8_t priority); // 0..15
#define VESK_SIM_IRQ_COUNT 160u
// The same by exception number (core exceptions, or 16 + irqn): priority 0..15.
void vesk_sim_exception_raise(uint32_t exception);
uint8_t vesk_sim_exception_priority(uint32_t exception);
void vesk_sim_exception_set_priority(uint32_t exception, uint8_t priority);

// Handlers: by default the CPU calls the image's vector table (vesk_sim_cpu_set_vectors);
// a host handler set here takes precedence for that exception number.
typedef void (*VeskSimVector)(void);
typedef void (*VeskSimHandler)(void* context);
void vesk_sim_cpu_set_vectors(const VeskSimVector* table, uint32_t count);
void vesk_sim_cpu_set_handler(uint32_t exception, VeskSimHandler handler, void* context);
// Runs the vector table's handler of an exception (from a host handler that stands in).
void vesk_sim_cpu_run_vector(uint32_t exception);

// ---- CPU state (read by tests and the crash path) ----
uint32_t vesk_sim_cpu_exception(void); // 0 in thread mode
uint32_t vesk_sim_cpu_primask(void);
uint32_t vesk_sim_cpu_basepri(void);
bool vesk_sim_cpu_halted(void);
// A jump of the image into another image (vesk_cpu_jump): the stack pointer and entry it
// loaded and the vector table base in force; the CPU halts there.
typedef struct {
    bool jumped;
    uint32_t stack_top, entry, vtor;
} VeskSimJump;
VeskSimJump vesk_sim_cpu_jump(void);
// Pseudo register file of the failing point: r0..r12, sp, lr, pc, xpsr.
typedef struct {
    uint32_t r[13];
    uint32_t sp, lr, pc, xpsr;
} VeskSimRegisters;
void vesk_sim_cpu_registers(VeskSimRegisters* out);

// ---- task stacks ----
// Every task runs on a host stack of its declared size times a factor for the host's larger
// frames (plus a fixed room for the simulator's own frames); running past it is a stack
// overflow, delivered to the image as a MemManage fault at the task's stack guard. The peak
// use of each task of this world (one line per name and declared size, the largest of its
// runs) against that limit; names stay valid until the next world. Returns the line count
// (at most max are written).
typedef struct {
    const char* name;
    uint32_t declared_bytes; // the stack the image gave the task
    uint32_t peak_bytes;     // the most host stack it ever used
    uint32_t limit_bytes;    // declared times the factor
} VeskSimStackUse;
size_t vesk_sim_stack_usage(VeskSimStackUse* out, size_t max);

// ---- stress mode ----
// Random preemption inside image code built with the stress instrumentation (VESK_STRESS):
// interrupts, ticks and task switches also land between any two basic blocks. A non-zero seed
// switches it on (the environment variable VESK_SIM_STRESS_SEED does the same for a whole
// run); every world starts the same sequence again, so a failing seed reproduces. 0 is off.
void vesk_sim_stress_set_seed(uint64_t seed);
uint64_t vesk_sim_stress_seed(void);
// The instrumentation's call (the image side reaches it through __sanitizer_cov_trace_pc).
void vesk_sim_stress_point(void);

// ---- resets ----
// Models register a reset hook (peripheral registers go back to their reset values;
// what survives a reset keeps its state). All scheduled actions are dropped on reset.
typedef void (*VeskSimResetHook)(void* context);
void vesk_sim_on_reset(VeskSimResetHook hook, void* context);
// A system reset request from the image (or a power cut from a test): the CPU stops at
// once; the runner sees VeskSimStopReset and boots again.
void vesk_sim_request_reset(void);
uint32_t vesk_sim_reset_count(void);

// ---- log port ----
// The log port's model passes every transmitted byte here; the sink (a test's capture,
// the front end's stdout) receives it. Captured bytes are also kept for vesk_sim_log_text.
typedef void (*VeskSimByteSink)(void* context, uint8_t byte);
void vesk_sim_log_port_put(uint8_t byte);
void vesk_sim_log_port_set_sink(VeskSimByteSink sink, void* context);
const char* vesk_sim_log_text(size_t* length);
void vesk_sim_log_clear(void);

// ---- models ----
// Every model folder registers an attach function; each new world calls all of them in
// name order, so every world carries the whole board.
typedef void (*VeskSimModelAttach)(void);
void vesk_sim_register_model(const char* name, VeskSimModelAttach attach);
#ifdef __cplusplus
#define VESK_SIM_MODEL(name, attach)                                                                                   \
    static const int vesk_sim_model_registered_##name = [] {                                                           \
        vesk_sim_register_model(#name, attach);                                                                        \
        return 0;                                                                                                      \
    }();
#endif

#ifdef __cplusplus
}
#endif
