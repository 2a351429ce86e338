#include "fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define VESK_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_FIBER_ASAN 1
#endif
#endif

#ifdef VESK_FIBER_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

// Saves the callee-saved registers and the FPU control words on the current stack, stores
// the stack pointer in *save_sp and continues on new_sp.
extern "C" void vesk_sim_switch_stack(void** save_sp, void* new_sp);
extern "C" void vesk_sim_fiber_trampoline();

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

namespace vesk::sim {

struct Fiber {
    void* sp = nullptr;
    void* map = nullptr; // whole mapping, guard page first
    size_t map_size = 0;
    const void* stack_bottom = nullptr;
    size_t stack_size = 0;
    void (*entry)(void*) = nullptr;
    void* arg = nullptr;
    void* fake_stack = nullptr;
    bool dying = false;
};

namespace {

#ifdef VESK_FIBER_ASAN
constexpr size_t kStackSize = 2u << 20;
#else
constexpr size_t kStackSize = 512u << 10;
#endif

Fiber g_host;
Fiber* g_current = &g_host;
Fiber* g_pending_release = nullptr;
Fiber* g_previous = nullptr; // the fiber that switched to the current one
std::vector<Fiber*> g_all;

void unmap(Fiber* f) {
#ifdef VESK_FIBER_ASAN
    __asan_unpoison_memory_region(f->map, f->map_size);
#endif
    munmap(f->map, f->map_size);
    for(auto& p : g_all) {
        if(p == f) {
            p = g_all.back();
            g_all.pop_back();
            break;
        }
    }
    delete f;
}

void after_switch(Fiber* self) {
    Fiber* from = g_previous;
#ifdef VESK_FIBER_ASAN
    const void* bottom = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(self->fake_stack, &bottom, &size);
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

} // namespace

Fiber* fiber_host() {
    return &g_host;
}
Fiber* fiber_current() {
    return g_current;
}

Fiber* fiber_create(void (*entry)(void*), void* arg) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    auto* f = new Fiber;
    f->map_size = kStackSize + page;
    f->map = mmap(nullptr, f->map_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if(f->map == MAP_FAILED) {
        std::perror("fiber stack");
        std::abort();
    }
    mprotect(f->map, page, PROT_NONE);
    f->stack_bottom = static_cast<char*>(f->map) + page;
    f->stack_size = kStackSize;
    f->entry = entry;
    f->arg = arg;
    // Initial frame as vesk_sim_switch_stack leaves it: control words, six registers (rbx
    // carries the fiber), the trampoline as return address and an alignment slot.
    auto top = reinterpret_cast<uintptr_t>(f->stack_bottom) + kStackSize;
    auto* slot = reinterpret_cast<uint64_t*>(top);
    *--slot = 0;
    *--slot = reinterpret_cast<uint64_t>(&vesk_sim_fiber_trampoline);
    *--slot = 0;                             // rbp
    *--slot = reinterpret_cast<uint64_t>(f); // rbx
    *--slot = 0;                             // r12
    *--slot = 0;                             // r13
    *--slot = 0;                             // r14
    *--slot = 0;                             // r15
    *--slot = 0x1F80ull | (0x037Full << 32); // mxcsr, x87 control word
    f->sp = slot;
    g_all.push_back(f);
    return f;
}

void fiber_switch(Fiber* to) {
    Fiber* from = g_current;
    if(to == from) return;
    g_current = to;
    g_previous = from;
#ifdef VESK_FIBER_ASAN
    __sanitizer_start_switch_fiber(from->dying ? nullptr : &from->fake_stack, to->stack_bottom, to->stack_size);
#endif
    vesk_sim_switch_stack(&from->sp, to->sp);
    after_switch(from);
}

void fiber_release(Fiber* fiber) {
    if(fiber == nullptr || fiber == &g_host) return;
    if(fiber == g_current) {
        fiber_release_later(fiber);
        return;
    }
    unmap(fiber);
}

void fiber_release_later(Fiber* fiber) {
    fiber->dying = true;
    if(g_pending_release != nullptr && g_pending_release != g_current) unmap(g_pending_release);
    g_pending_release = fiber;
}

void fiber_release_all() {
    g_pending_release = nullptr;
    while(!g_all.empty()) unmap(g_all.back());
    g_current = &g_host;
}

} // namespace vesk::sim

extern "C" [[noreturn]] void vesk_sim_fiber_main(vesk::sim::Fiber* self) {
    using namespace vesk::sim;
#ifdef VESK_FIBER_ASAN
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
