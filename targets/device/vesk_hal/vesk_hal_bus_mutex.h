#pragma once
// The mutex of an SPI or I2C bus, held from a handle's acquire to its release.

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_mutex.h>
#include <vesk/core/vesk_thread.h>

inline void vesk_hal_bus_mutex_lock(VeskMutex* mutex) {
    vesk_check(mutex != nullptr);
    // A thread that acquires a bus it already holds would wait for itself for ever.
    vesk_check(vesk_mutex_get_owner(mutex) == nullptr || vesk_mutex_get_owner(mutex) != vesk_thread_get_current_id());
    vesk_check(vesk_mutex_acquire(mutex, VeskWaitForever) == VeskStatusOk);
}

inline void vesk_hal_bus_mutex_unlock(VeskMutex* mutex) {
    vesk_check(mutex != nullptr);
    vesk_check(vesk_mutex_release(mutex) == VeskStatusOk);
}
