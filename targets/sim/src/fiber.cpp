/*
 * Runs fibers on one host thread by swapping stack pointers. fiber_create maps a stack with a
 * PROT_NONE guard page below it and builds a frame there, so the first switch to it returns into
 * the trampoline, which passes the fiber to vesk_sim_fiber_main. fiber_switch stores the running
 * fiber's registers through its sp and loads the target's. The code that next runs on another
 * stack (after_switch or vesk_sim_fiber_main) frees a fiber queued in g_pending_release. Freed
 * stacks are zeroed where touched and kept as spares, so fiber_stack_peak can still count zero
 * words as never used.
 */
#include "fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef VESK_SIM_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

// Saves the callee-saved registers and the floating-point control words on the current
// stack, stores the stack pointer in *save_sp and continues on new_sp.
extern "C" void vesk_sim_switch_stack(void** save_sp, void* new_sp);
extern "C" void vesk_sim_fiber_trampoline();

#if defined(__x86_64__)
// The switch pushes six callee-saved registers, then one 8-byte slot with MXCSR in its low 4 bytes
// and the x87 control word at byte 4, and restores the same layout from the new stack. ret then
// jumps to the return address in the target's frame. The trampoline takes the fiber from rbx and
// aligns rsp to 16 before its call; ud2 traps if vesk_sim_fiber_main ever returns.
asm(R"(
  .text
  .globl vesk_sim_switch_stack
  .type vesk_sim_switch_stack, @function
vesk_sim_switch_stack:
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $8, %rsp
  stmxcsr (%rsp)
  fnstcw 4(%rsp)
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  ldmxcsr (%rsp)
  fldcw 4(%rsp)
  addq $8, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .size vesk_sim_switch_stack, .-vesk_sim_switch_stack

  .globl vesk_sim_fiber_trampoline
  .type vesk_sim_fiber_trampoline, @function
vesk_sim_fiber_trampoline:
  movq %rbx, %rdi
  andq $-16, %rsp
  call vesk_sim_fiber_main
  ud2
  .size vesk_sim_fiber_trampoline, .-vesk_sim_fiber_trampoline
)");
#elif defined(__aarch64__)
// Frame: x19..x30 at 0..95, d8..d15 at 96..159, FPCR at 160; 176 bytes keep sp 16-aligned.
asm(R"(
  .text
  .globl vesk_sim_switch_stack
  .type vesk_sim_switch_stack, %function
vesk_sim_switch_stack:
  sub sp, sp, #176
  stp x19, x20, [sp, #0]
  stp x21, x22, [sp, #16]
  stp x23, x24, [sp, #32]
  stp x25, x26, [sp, #48]
  stp x27, x28, [sp, #64]
  stp x29, x30, [sp, #80]
  stp d8, d9, [sp, #96]
  stp d10, d11, [sp, #112]
  stp d12, d13, [sp, #128]
  stp d14, d15, [sp, #144]
  mrs x9, fpcr
  str x9, [sp, #160]
  mov x9, sp
  str x9, [x0]
  mov sp, x1
  ldp x19, x20, [sp, #0]
  ldp x21, x22, [sp, #16]
  ldp x23, x24, [sp, #32]
  ldp x25, x26, [sp, #48]
  ldp x27, x28, [sp, #64]
  ldp x29, x30, [sp, #80]
  ldp d8, d9, [sp, #96]
  ldp d10, d11, [sp, #112]
  ldp d12, d13, [sp, #128]
  ldp d14, d15, [sp, #144]
  ldr x9, [sp, #160]
  msr fpcr, x9
  add sp, sp, #176
  ret
  .size vesk_sim_switch_stack, .-vesk_sim_switch_stack

  .globl vesk_sim_fiber_trampoline
  .type vesk_sim_fiber_trampoline, %function
vesk_sim_fiber_trampoline:
  mov x0, x19
  mov x29, #0
  bl vesk_sim_fiber_main
  brk #0
  .size vesk_sim_fiber_trampoline, .-vesk_sim_fiber_trampoline
)");
#else
#error "The simulator's fiber switch exists for x86-64 and aarch64 hosts only"
#endif

namespace vesk::sim {

struct Fiber {
    // Meaningful only while the fiber is not running: it points at a frame laid out as
    // vesk_sim_switch_stack leaves it.
    void* sp = nullptr;
    void* map = nullptr; // whole mapping, guard page first
    size_t map_size = 0;
    size_t guard_size = 0;
    bool measured = false;
    // The lowest usable address, just above the guard. For the host fiber it stays null unless
    // ASan reports the host stack on a switch.
    const void* stack_bottom = nullptr;
    size_t stack_size = 0;
    void (*entry)(void*) = nullptr;
    void* arg = nullptr;
    // Filled by ASan when this fiber is switched away from, and handed back when it resumes.
    void* fake_stack = nullptr;
    // Set by fiber_release_later; under ASan a dying fiber passes null on its last switch, so no
    // fake stack is kept for it.
    bool dying = false;
};

namespace fiber_detail {
Fiber host;
Fiber* current = &host;
} // namespace fiber_detail

namespace {

#ifdef VESK_SIM_ASAN
constexpr size_t kStackSize = 2u << 20;
#else
constexpr size_t kStackSize = 512u << 10;
#endif

size_t page_size() {
    static const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

// Which pages of [start, start + bytes) (start on a page) the process has touched: a page never
// touched is not resident and reads as zero.
std::vector<unsigned char> residency(const void* start, size_t bytes) {
    // One byte per page, rounded up: 8193 bytes on 4096-byte pages give 3 entries. If mincore
    // fails, every page counts as resident, so callers clear or scan all of them.
    std::vector<unsigned char> resident((bytes + page_size() - 1) / page_size());
    if(mincore(const_cast<void*>(start), bytes, resident.data()) != 0) std::fill(resident.begin(), resident.end(), 1);
    return resident;
}

// A fiber released while it was running. It can only be freed by code that runs on another stack.
Fiber* g_pending_release = nullptr;
Fiber* g_previous = nullptr; // the fiber that switched to the current one
// Every created fiber not yet unmapped, so fiber_release_all can find them.
std::vector<Fiber*> g_all;

// Stacks of released fibers, kept for the next fiber of the same size: every boot creates its
// tasks again, and fresh mappings cost a page fault per page touched. A stack is measured by
// the words never written, which read as zero: a fresh mapping is zero, and a spare is cleared
// where it was used.
struct SpareStack {
    void* map;
    size_t size;
};
constexpr size_t kSparesKept = 64;
std::vector<SpareStack> g_spares;

// A spare of exactly this size is reused as it is: its guard page is still PROT_NONE and its pages
// read zero.
void* take_stack(size_t map_size, size_t guard_size) {
    for(auto it = g_spares.begin(); it != g_spares.end(); ++it) {
        if(it->size != map_size) continue;
        void* map = it->map;
        g_spares.erase(it);
        return map;
    }
    void* map = mmap(nullptr, map_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if(map == MAP_FAILED) {
        std::perror("fiber stack");
        std::abort();
    }
    mprotect(map, guard_size, PROT_NONE);
    return map;
}

void unmap(Fiber* f) {
#ifdef VESK_SIM_ASAN
    __asan_unpoison_memory_region(f->map, f->map_size);
#endif
    // Only resident pages are cleared; writing to a page never touched would make it resident for
    // nothing.
    if(g_spares.size() < kSparesKept) {
        char* first = static_cast<char*>(f->map) + f->guard_size;
        const size_t bytes = f->map_size - f->guard_size;
        const std::vector<unsigned char> resident = residency(first, bytes);
        for(size_t i = 0; i < resident.size(); i++) {
            if(resident[i] & 1) std::memset(first + i * page_size(), 0, std::min(page_size(), bytes - i * page_size()));
        }
        g_spares.push_back(SpareStack{f->map, f->map_size});
    } else {
        munmap(f->map, f->map_size);
    }
    // Swap-and-pop removal, so g_all keeps no order.
    for(auto& p : g_all) {
        if(p == f) {
            p = g_all.back();
            g_all.pop_back();
            break;
        }
    }
    delete f;
}

// Runs on self's stack each time self is resumed after fiber_switch. A pending fiber other than
// self is not running any more and can be unmapped here.
void after_switch(Fiber* self) {
    Fiber* from = g_previous;
#ifdef VESK_SIM_ASAN
    const void* bottom = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(self->fake_stack, &bottom, &size);
    // The host fiber's stack bounds are known only from what ASan reports on the first switch away
    // from it.
    if(from != nullptr && from->stack_bottom == nullptr) {
        from->stack_bottom = bottom;
        from->stack_size = size;
    }
#else
    (void)from;
#endif
    if(g_pending_release != nullptr && g_pending_release != self) {
        Fiber* dead = g_pending_release;
        g_pending_release = nullptr;
        unmap(dead);
    }
}

// The first frame of a new fiber, as vesk_sim_switch_stack leaves it: the switch returns into
// the trampoline, which finds the fiber in a callee-saved register.
void* initial_frame(Fiber* f, uintptr_t top) {
    // x86-64: nine words below the aligned top; the switch pops the control slot and six
    // registers, ret takes the trampoline address and leaves rsp on the zero pad at top - 8. MXCSR
    // 0x1F80 and x87 control word 0x037F are the processor's reset defaults.
    auto* slot = reinterpret_cast<uint64_t*>(top & ~static_cast<uintptr_t>(15));
#if defined(__x86_64__)
    *--slot = 0;
    *--slot = reinterpret_cast<uint64_t>(&vesk_sim_fiber_trampoline);
    *--slot = 0;                             // rbp
    *--slot = reinterpret_cast<uint64_t>(f); // rbx
    *--slot = 0;                             // r12
    *--slot = 0;                             // r13
    *--slot = 0;                             // r14
    *--slot = 0;                             // r15
    *--slot = 0x1F80ull | (0x037Full << 32); // mxcsr, x87 control word
#else
    // aarch64: 22 words make the 176-byte frame. x19 sits in word 0 and x30 in word 11 (byte 88);
    // FPCR in word 20 stays zero.
    slot -= 22;
    std::fill(slot, slot + 22, 0);
    slot[0] = reinterpret_cast<uint64_t>(f);                           // x19
    slot[11] = reinterpret_cast<uint64_t>(&vesk_sim_fiber_trampoline); // x30
#endif
    return slot;
}

} // namespace

Fiber* fiber_create(void (*entry)(void*), void* arg, size_t stack_bytes, bool measured) {
    const size_t page = page_size();
    if(stack_bytes == 0) stack_bytes = kStackSize;
    // Rounded up to whole pages: 5000 bytes on 4096-byte pages give 8192, and a 12288-byte mapping
    // with the guard.
    stack_bytes = (stack_bytes + page - 1) / page * page;
    auto* f = new Fiber;
    f->guard_size = page;
    f->map_size = stack_bytes + page;
    f->map = take_stack(f->map_size, page);
    f->stack_bottom = static_cast<char*>(f->map) + page;
    f->stack_size = stack_bytes;
    f->entry = entry;
    f->arg = arg;
    f->measured = measured;
    f->sp = initial_frame(f, reinterpret_cast<uintptr_t>(f->stack_bottom) + stack_bytes);
    g_all.push_back(f);
    return f;
}

void fiber_switch(Fiber* to) {
    Fiber* from = fiber_detail::current;
    // Without this, the switch would save the current sp and then load the stale one passed in as
    // to->sp.
    if(to == from) return;
    // Set before the switch, so the code resuming on `to` sees itself as current and knows which
    // fiber it came from.
    fiber_detail::current = to;
    g_previous = from;
#ifdef VESK_SIM_ASAN
    __sanitizer_start_switch_fiber(from->dying ? nullptr : &from->fake_stack, to->stack_bottom, to->stack_size);
#endif
    vesk_sim_switch_stack(&from->sp, to->sp);
    // Runs only when `from` is switched back to, on from's stack.
    after_switch(from);
}

void* fiber_stack_top(Fiber* fiber) {
    return static_cast<char*>(const_cast<void*>(fiber->stack_bottom)) + fiber->stack_size;
}

bool fiber_in_guard(Fiber* fiber, uintptr_t address) {
    auto first = reinterpret_cast<uintptr_t>(fiber->map);
    // The unsigned subtraction wraps for addresses below the mapping, so a single compare checks
    // both bounds. The host fiber has no guard and never matches.
    return fiber->guard_size != 0 && address - first < fiber->guard_size;
}

size_t fiber_stack_peak(Fiber* fiber) {
    if(!fiber->measured) return 0;
    // The scan starts at the deepest page ever touched (reading the others would touch them).
    const std::vector<unsigned char> resident = residency(fiber->stack_bottom, fiber->stack_size);
    // Skips leading pages that were never resident, then counts zero words upward from there; the
    // stack grows down, so the used part is at the top. Example: a 64 KiB stack on 4096-byte pages
    // has 8192 words; if the first resident page is page 14, the scan starts at word 7168, and
    // 1000 zero words there give (8192 - 8168) * 8 = 192 bytes.
    size_t page = 0;
    while(page < resident.size() && !(resident[page] & 1)) ++page;
    const auto* word = static_cast<const uint64_t*>(fiber->stack_bottom);
    const size_t words = fiber->stack_size / sizeof(uint64_t);
    size_t untouched = page * page_size() / sizeof(uint64_t);
    while(untouched < words && word[untouched] == 0) ++untouched;
    return (words - untouched) * sizeof(uint64_t);
}

void fiber_redirect_begin(Fiber* to) {
#ifdef VESK_SIM_ASAN
    // The faulting stack is left for good.
    __sanitizer_start_switch_fiber(nullptr, to->stack_bottom, to->stack_size);
#endif
    // No registers are saved: the abandoned stack is never resumed.
    g_previous = fiber_detail::current;
    fiber_detail::current = to;
}

void fiber_redirect_end() {
#ifdef VESK_SIM_ASAN
    __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
#endif
}

void fiber_release(Fiber* fiber) {
    // Null and the host fiber are ignored; the running fiber is only queued.
    if(fiber == nullptr || fiber == &fiber_detail::host) return;
    if(fiber == fiber_detail::current) {
        fiber_release_later(fiber);
        return;
    }
    unmap(fiber);
}

void fiber_release_later(Fiber* fiber) {
    fiber->dying = true;
    // The slot holds one fiber, so an earlier pending fiber that is not running is freed now
    // instead of being overwritten.
    if(g_pending_release != nullptr && g_pending_release != fiber_detail::current) unmap(g_pending_release);
    g_pending_release = fiber;
}

void fiber_release_all() {
    // Cleared first because the pending fiber is still in g_all and the loop unmaps it. Every
    // fiber stack is unmapped, so the caller must be on the host stack.
    g_pending_release = nullptr;
    while(!g_all.empty()) unmap(g_all.back());
    fiber_detail::current = &fiber_detail::host;
}

} // namespace vesk::sim

// The first code on a new fiber's stack. It does what after_switch does, because a first switch
// returns into the trampoline rather than into fiber_switch.
extern "C" [[noreturn]] void vesk_sim_fiber_main(vesk::sim::Fiber* self) {
    using namespace vesk::sim;
#ifdef VESK_SIM_ASAN
    const void* bottom = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(nullptr, &bottom, &size);
    if(g_previous != nullptr && g_previous->stack_bottom == nullptr) {
        g_previous->stack_bottom = bottom;
        g_previous->stack_size = size;
    }
#endif
    if(g_pending_release != nullptr && g_pending_release != self) {
        Fiber* dead = g_pending_release;
        g_pending_release = nullptr;
        unmap(dead);
    }
    self->entry(self->arg);
    std::fprintf(stderr, "vesk_sim: a fiber's entry returned\n");
    std::abort();
}
