#pragma once
// The graphics library's view of the operating system: threads, locks and a one-waiter
// signal. The system supplies the implementation (lib/lvgl_addons/osal).

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_RESULT_INVALID = 0,
    LV_RESULT_OK = 1,
} lv_result_t;

typedef enum {
    LV_THREAD_PRIO_LOWEST = 0,
    LV_THREAD_PRIO_LOW = 1,
    LV_THREAD_PRIO_MID = 2,
    LV_THREAD_PRIO_HIGH = 3,
    LV_THREAD_PRIO_HIGHEST = 4,
} lv_thread_prio_t;

struct VeskThread;
struct VeskMutex;

typedef struct {
    struct VeskThread* thread;
    void (*callback)(void* user_data);
    void* user_data;
} lv_thread_t;

typedef struct VeskMutex* lv_mutex_t;

typedef struct {
    void* waiter; // the thread blocked in lv_thread_sync_wait, or none
    bool pending; // a signal arrived while nobody waited
} lv_thread_sync_t;

lv_result_t lv_thread_init(lv_thread_t* thread, const char* name, lv_thread_prio_t prio, void (*callback)(void*),
                           size_t stack_size, void* user_data);
lv_result_t lv_thread_delete(lv_thread_t* thread);

lv_result_t lv_mutex_init(lv_mutex_t* mutex);
lv_result_t lv_mutex_lock(lv_mutex_t* mutex);
lv_result_t lv_mutex_unlock(lv_mutex_t* mutex);

lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync);

#ifdef __cplusplus
}
#endif
