/*
 * The logging interface: levels ordered so that a higher number is more verbose, handler records,
 * the printf-style line printer with one macro per level, and raw byte output. Lines above the
 * level set by vesk_log_set_level are dropped.
 */
#pragma once
// The process-wide log: levelled, tagged lines to a list of output handlers.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Setting Default selects Info. A message is printed when its level is at or below the set level.
typedef enum {
    VeskLogLevelDefault = 0,
    VeskLogLevelNone = 1,
    VeskLogLevelError = 2,
    VeskLogLevelWarn = 3,
    VeskLogLevelInfo = 4,
    VeskLogLevelDebug = 5,
    VeskLogLevelTrace = 6,
} VeskLogLevel;

// Receives a byte run with its length, which is not null-terminated, and the context registered
// with it.
typedef void (*VeskLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

typedef struct {
    VeskLogHandlerCallback callback;
    void* context;
} VeskLogHandler;

void vesk_log_init(void);
void vesk_log_set_level(VeskLogLevel level);
VeskLogLevel vesk_log_get_level(void);
bool vesk_log_add_handler(VeskLogHandler handler);
bool vesk_log_remove_handler(VeskLogHandler handler);

// The attribute makes the compiler check the variadic arguments against the format string.
void vesk_log_print_format(VeskLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

void vesk_log_tx(const uint8_t* data, size_t size);
void vesk_log_puts(const char* text);
void vesk_log_putu32(uint32_t value);
void vesk_log_puthex32(uint32_t value);

// The crash path's raw output: reaches the handlers whatever a thread is doing.
void vesk_log_crash_tx(const char* text);

// The ## drops the trailing comma when no arguments follow the format.
#define VESK_LOG_E(tag, format, ...) vesk_log_print_format(VeskLogLevelError, tag, format, ##__VA_ARGS__)
#define VESK_LOG_W(tag, format, ...) vesk_log_print_format(VeskLogLevelWarn, tag, format, ##__VA_ARGS__)
#define VESK_LOG_I(tag, format, ...) vesk_log_print_format(VeskLogLevelInfo, tag, format, ##__VA_ARGS__)
#define VESK_LOG_D(tag, format, ...) vesk_log_print_format(VeskLogLevelDebug, tag, format, ##__VA_ARGS__)
#define VESK_LOG_T(tag, format, ...) vesk_log_print_format(VeskLogLevelTrace, tag, format, ##__VA_ARGS__)

#ifdef __cplusplus
}
#endif
