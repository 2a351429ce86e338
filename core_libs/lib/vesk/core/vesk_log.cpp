/*
 * Formats levelled, tagged log lines and fans their bytes out to a linked list of handler
 * callbacks, all under one recursive mutex. vesk_log_init must run first; until then vesk_log_tx
 * drops everything. vesk_log_print_format writes a header (tick, colour, level letter, tag), then
 * the formatted text, then CR LF, each through vesk_log_puts and vesk_log_tx. Because the mutex is
 * recursive, those inner calls can take the lock the printer already holds. Interrupt context
 * never waits on the mutex, and the crash path bypasses it.
 */
#include "vesk_log.h"

#include <stdarg.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include "vesk_mutex.h"
#include "vesk_check.h"
#include "vesk_kernel.h"
#include "vesk_string.h"

namespace {

struct LevelStyle {
    const char* letter;
    const char* colour;
};

// Indexed by VeskLogLevel, so the order must follow the enum. Default and None get a blank letter
// and the reset colour.
constexpr LevelStyle kLevelStyles[] = {
    {" ", "\033[0m"}, // Default
    {" ", "\033[0m"}, // None
    {"E", "\033[0;31m"}, {"W", "\033[0;33m"}, {"I", "\033[0;32m"}, {"D", "\033[0;34m"}, {"T", "\033[0;35m"},
};

// List node; new handlers are pushed at the head.
struct HandlerNode {
    HandlerNode* next;
    VeskLogHandler handler;
};

struct VeskLogParams {
    VeskLogLevel log_level;
    VeskMutex* mutex;
    HandlerNode* tx_handlers;
    // A line's header went out and its CR LF did not yet: a crash report must start afresh.
    volatile bool line_open;
};

VeskLogParams log_params;

// Identity is the callback and context pair: one callback with two contexts counts as two
// handlers.
bool same_handler(const VeskLogHandler& a, const VeskLogHandler& b) {
    return a.callback == b.callback && a.context == b.context;
}

// Runs with the mutex held, or without it from interrupt context and the crash path.
void call_handlers(const uint8_t* data, size_t size) {
    for(HandlerNode* node = log_params.tx_handlers; node; node = node->next) {
        node->handler.callback(data, size, node->handler.context);
    }
}

void lock() {
    vesk_check(vesk_mutex_acquire(log_params.mutex, VeskWaitForever) == VeskStatusOk);
}

void unlock() {
    vesk_check(vesk_mutex_release(log_params.mutex) == VeskStatusOk);
}

} // namespace

extern "C" {

void vesk_log_init(void) {
    log_params.log_level = VeskLogLevelInfo;
    log_params.mutex = vesk_mutex_alloc(VeskMutexTypeRecursive);
    log_params.tx_handlers = nullptr;
    log_params.line_open = false;
}

// Default is stored as Info. With None, every level from Error up fails the filter in
// vesk_log_print_format.
void vesk_log_set_level(VeskLogLevel level) {
    vesk_check(level <= VeskLogLevelTrace);
    log_params.log_level = level == VeskLogLevelDefault ? VeskLogLevelInfo : level;
}

VeskLogLevel vesk_log_get_level(void) {
    return log_params.log_level;
}

// Returns false, changing nothing, when the pair is already listed. The most recently added
// handler is called first.
bool vesk_log_add_handler(VeskLogHandler handler) {
    vesk_check(handler.callback);
    lock();
    bool added = true;
    for(HandlerNode* node = log_params.tx_handlers; node; node = node->next) {
        if(same_handler(node->handler, handler)) added = false;
    }
    if(added) {
        HandlerNode* node = static_cast<HandlerNode*>(malloc(sizeof(HandlerNode)));
        node->handler = handler;
        node->next = log_params.tx_handlers;
        log_params.tx_handlers = node;
    }
    unlock();
    return added;
}

// Removes every matching node. Walking a pointer to the link lets the head be removed like any
// other node.
bool vesk_log_remove_handler(VeskLogHandler handler) {
    lock();
    bool removed = false;
    HandlerNode** link = &log_params.tx_handlers;
    while(*link) {
        HandlerNode* node = *link;
        if(same_handler(node->handler, handler)) {
            *link = node->next;
            free(node);
            removed = true;
        } else {
            link = &node->next;
        }
    }
    unlock();
    return removed;
}

void vesk_log_print_format(VeskLogLevel level, const char* tag, const char* format, ...) {
    // Filtered before locking. Example: at Info (4), Error through Info pass, while Debug (5) and
    // Trace (6) return here.
    if(level > log_params.log_level) return;
    // Before the scheduler runs, the mutex is tried once without waiting, and the line is dropped
    // if it is busy.
    const uint32_t wait = vesk_kernel_is_running() ? VeskWaitForever : 0;
    if(vesk_mutex_acquire(log_params.mutex, wait) != VeskStatusOk) return;

    // A level above Trace is styled like None.
    const LevelStyle& style = kLevelStyles[level <= VeskLogLevelTrace ? level : VeskLogLevelNone];
    VeskString* string = vesk_string_alloc();
    vesk_string_printf(string, "%lu %s[%s][%s] \033[0m", (unsigned long)vesk_get_tick(), style.colour, style.letter,
                       tag);
    vesk_log_puts(vesk_string_get_cstr(string));
    // Set only after the header has gone out, so vesk_log_crash_tx knows to end the line first.
    log_params.line_open = true;

    vesk_string_reset(string);
    va_list args;
    va_start(args, format);
    vesk_string_vprintf(string, format, args);
    va_end(args);
    vesk_log_puts(vesk_string_get_cstr(string));
    vesk_string_free(string);

    vesk_log_puts("\r\n");
    log_params.line_open = false;
    vesk_mutex_release(log_params.mutex);
}

void vesk_log_tx(const uint8_t* data, size_t size) {
    if(!log_params.mutex) return;
    if(vesk_kernel_is_irq_or_masked()) {
        // A thread in the middle of a line keeps it whole: interrupt output is dropped.
        if(vesk_mutex_get_owner(log_params.mutex) == nullptr) call_handlers(data, size);
        return;
    }
    lock();
    call_handlers(data, size);
    unlock();
}

void vesk_log_puts(const char* text) {
    vesk_check(text);
    vesk_log_tx(reinterpret_cast<const uint8_t*>(text), strlen(text));
}

// Ten decimal digits at most, plus the terminator.
void vesk_log_putu32(uint32_t value) {
    char text[11];
    snprintf(text, sizeof(text), "%lu", (unsigned long)value);
    vesk_log_puts(text);
}

// At most eight lowercase hex digits with no prefix, plus the terminator.
void vesk_log_puthex32(uint32_t value) {
    char text[9];
    snprintf(text, sizeof(text), "%lx", (unsigned long)value);
    vesk_log_puts(text);
}

void vesk_log_crash_tx(const char* text) {
    // Interrupts are masked and nothing else runs: the report goes out whoever holds the
    // lock, on a line of its own.
    if(log_params.line_open) {
        log_params.line_open = false;
        // Closes the interrupted line so that the report starts at column zero.
        call_handlers(reinterpret_cast<const uint8_t*>("\r\n"), 2);
    }
    call_handlers(reinterpret_cast<const uint8_t*>(text), strlen(text));
}

} // extern "C"
