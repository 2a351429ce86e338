// Faults of the image: a bad memory access, an integer division by zero or an undefined
// instruction in code on the simulated CPU arrives as a host signal. The signal handler leaves
// the faulting stack (a stack overflow has nothing left of it) for the fault stack, where the
// core's fault status is set and the fault exception entered. Faults in host code (models,
// actions, conditions, the harness's own side) stay real crashes.
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "sim_state.h"
#include "vesk_core_regs.h"

namespace vesk::sim {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr size_t kAltStackSize = 256u << 10;
constexpr uint32_t kNullPage = 0x100000u; // below this a fault reads as a null pointer

struct Fault {
    int signal;
    uintptr_t address;
    bool instruction; // the access was the fetch of the faulting instruction
    Fiber* fiber;     // the stack it happened on (abandoned)
};

Fault g_fault;
struct sigaction g_previous[std::size(kSignals)];

int signal_index(int signal) {
    for(size_t i = 0; i < std::size(kSignals); ++i) {
        if(kSignals[i] == signal) return static_cast<int>(i);
    }
    return -1;
}

uintptr_t fault_pc(const ucontext_t* uc) {
#if defined(__x86_64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#else
    return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#endif
}

// Makes the interrupted code continue in entry() on the fault stack.
void redirect(ucontext_t* uc, void* stack_top, void (*entry)()) {
    auto top = reinterpret_cast<uintptr_t>(stack_top) & ~static_cast<uintptr_t>(15);
#if defined(__x86_64__)
    uc->uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(top - 8); // as after a call
    uc->uc_mcontext.gregs[REG_RIP] = reinterpret_cast<greg_t>(entry);
#else
    uc->uc_mcontext.sp = top;
    uc->uc_mcontext.pc = reinterpret_cast<uintptr_t>(entry);
    uc->uc_mcontext.regs[30] = 0;
    uc->uc_mcontext.regs[29] = 0;
#endif
}

// The 32-bit fault address the image sees. Addresses below 4 GiB (a null or small wild
// pointer) are kept as they are. A task's stack overflow reports its guard: the stack base
// the image gave the task rounded up to 64, as the MPU stack guard sits. Other host
// addresses keep their low 32 bits, lifted out of the null page so that they never read as
// a null pointer.
uint32_t fault_address(const Fault& f) {
    uintptr_t address = f.address;
    if(const StackRecord* r = stack_record_of(f.fiber); r != nullptr && fiber_in_guard(f.fiber, address)) {
        address = (r->declared_base + 63) & ~static_cast<uintptr_t>(63);
    }
    if(address <= UINT32_MAX) return static_cast<uint32_t>(address);
    auto low = static_cast<uint32_t>(address);
    return low < kNullPage ? low | kNullPage : low;
}

// One line on stderr for whoever reads the run: what faulted, where, and on which stack.
void describe(const Fault& f) {
    const char* kind = f.signal == SIGFPE   ? "integer division by zero"
                       : f.signal == SIGILL ? "undefined instruction"
                       : f.instruction      ? "instruction fetch from a bad address"
                                            : "bad memory access";
    const StackRecord* r = stack_record_of(f.fiber);
    if(r != nullptr && fiber_in_guard(f.fiber, f.address)) {
        std::fprintf(stderr, "vesk_sim: task \"%s\" overflowed its stack (%u bytes declared, %zu on the host)\n",
                     r->name.c_str(), r->declared, r->limit);
    } else {
        std::fprintf(stderr, "vesk_sim: %s at %#zx in image code (%s)\n", kind, static_cast<size_t>(f.address),
                     r != nullptr ? r->name.c_str() : "not in a task");
    }
}

[[noreturn]] void fault_entry() {
    fiber_redirect_end();
    const Fault f = g_fault;
    uint32_t n = VESK_EXCEPTION_MEMMANAGE;
    if(f.signal == SIGFPE) {
        g->cfsr |= VESK_SCB_CFSR_DIVBYZERO;
        n = VESK_EXCEPTION_USAGEFAULT;
    } else if(f.signal == SIGILL) {
        g->cfsr |= VESK_SCB_CFSR_UNDEFINSTR;
        n = VESK_EXCEPTION_USAGEFAULT;
    } else if(f.instruction) {
        g->cfsr |= VESK_SCB_CFSR_IACCVIOL; // the core keeps no address for a fetch
    } else {
        g->cfsr |= VESK_SCB_CFSR_DACCVIOL | VESK_SCB_CFSR_MMARVALID;
        g->mmfar = fault_address(f);
    }
    describe(f);
    g->cpu_fiber = g->fault_fiber;
    take_fault(n);
}

void say(const char* text) {
    ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

void on_signal(int signal, siginfo_t* info, void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
    Fiber* fiber = fiber_current();
    const bool image_code = g->booted && !g->halted && g->host_depth == 0 && fiber != fiber_host() &&
                            g->fault_fiber != nullptr && fiber != g->fault_fiber;
    if(!image_code) {
        if(fiber == g->fault_fiber && g->fault_fiber != nullptr) say("vesk_sim: fault inside a fault handler\n");
        // Not the image's: the previous handler (or the default action) takes the repeated fault.
        sigaction(signal, &g_previous[signal_index(signal)], nullptr);
        return;
    }
    const uintptr_t pc = fault_pc(uc);
    g_fault = Fault{signal, reinterpret_cast<uintptr_t>(info->si_addr),
                    reinterpret_cast<uintptr_t>(info->si_addr) == pc, fiber};
    fiber_redirect_begin(g->fault_fiber);
    redirect(uc, fiber_stack_top(g->fault_fiber), fault_entry);
}

} // namespace

void faults_install() {
    static bool installed = false;
    if(installed) return;
    installed = true;
    // The handler needs a stack of its own: an overflowing task has none left.
    stack_t current{};
    if(sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) != 0 || current.ss_size < kAltStackSize) {
        stack_t alt{};
        alt.ss_sp = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        alt.ss_size = kAltStackSize;
        if(alt.ss_sp != MAP_FAILED) sigaltstack(&alt, nullptr);
    }
    struct sigaction action {};
    action.sa_sigaction = on_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for(size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &g_previous[i]);
}

} // namespace vesk::sim
