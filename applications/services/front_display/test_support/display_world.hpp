// Test support of the display services: a board with a card, the storage service and the
// display services the test names, started the way the image starts its services; test
// bodies run as application threads. The pin lines and the driver interrupts reach their
// entries as the image's vector table routes them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <tambrel.h>
#include <vesk.h>
#include <vesk/core/vesk_record.h>
#include <vesk/core/vesk_thread.h>
#include <vesk_hal.h>
#include <vesk_hal_clock.h>
#include <vesk_hal_gpio.h>
#include <vesk_hal_sdmmc.h>
#include <vesk_hal_serial.h>

#include "board_interrupts.hpp"
#include "storage_world.hpp"
#include "vesk_core_regs.h"
#include "vesk_sim.h"

namespace display_test {

// The services a board starts after the storage service, in table order.
inline std::vector<TambrelInternalApplication>& board_services() {
    static std::vector<TambrelInternalApplication> services;
    return services;
}

inline void start_board() {
    vesk_init();
    vesk_hal_init_early();
    vesk_hal_serial_control_set_logging_config(VeskHalSerialIdUsart6, 230400);
    vesk_hal_clock_init();
    vesk_hal_sdmmc_init(false);
    VeskThread* init = vesk_thread_alloc_ex("Init", 4096, storage_test::init_thread, nullptr);
    vesk_thread_set_priority(init, VeskThreadPriorityInit);
    vesk_thread_start(init);
    tambrel_init_services_from(board_services().data(), board_services().size());
}

// Pin line n's interrupt (EXTI n) into the pin driver, as the vector table does.
inline void route_pin_lines() {
    constexpr uint32_t kExti0Irqn = 11;
    for(uint32_t line = 0; line < 16; line++) {
        vesk_sim_cpu_set_handler(
            VESK_EXCEPTION_FIRST_IRQ + kExti0Irqn + line,
            [](void* context) {
                vesk_hal_gpio_exti_irq_handler(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context)));
            },
            reinterpret_cast<void*>(static_cast<uintptr_t>(line)));
    }
}

inline int32_t storage_entry(void* context) {
    return storage_srv(context);
}

class DisplayWorld : public storage_test::StorageWorld {
protected:
    // Boots a board on the fixture's card (make_card first): the storage service, then
    // `services`.
    void boot_services(std::vector<TambrelInternalApplication> services) {
        board_services() = {{storage_entry, "StorageSrv", "storage", 8192, TambrelInternalApplicationFlagDefault}};
        board_services().insert(board_services().end(), services.begin(), services.end());
        ASSERT_TRUE(vesk::sim::sdmmc::insert_card(vesk::sim::CardKind::Sdhc, card_));
        vesk::test::route_board_interrupts();
        route_pin_lines();
        world.start(start_board);
    }

    // Cuts the power: the next boot is a fresh board on the same card, as the tests between
    // them start (the image's statics are not reloaded by a reset inside one world).
    void power_cut() {
        world.~World();
        new(&world) vesk::sim::World();
    }

    // Starts one more service thread, as the start-up starts the table's.
    void start_service(const TambrelInternalApplication& service) {
        ASSERT_TRUE(world.run_in_task(VeskThreadPriorityNormal, [&] {
            VeskThread* thread = vesk_thread_alloc_service(service.name, service.stack_size, service.app, nullptr);
            vesk_thread_set_appid(thread, service.appid);
            vesk_thread_start(thread);
        })) << world.log();
    }

    // Runs `body` in a thread with the given appid and priority; waits for it to end.
    void in_thread(const std::function<void()>& body, VeskThreadPriority priority = VeskThreadPriorityNormal,
                   const char* appid = "tests", uint32_t max_ms = 60000) {
        bool done = false;
        std::function<void()> wrapped = [&] {
            body();
            done = true;
        };
        ASSERT_TRUE(world.run_in_task(
            VeskThreadPriorityNormal,
            [&] {
                VeskThread* thread = vesk_thread_alloc_ex("test_app", 8192, run_body, &wrapped);
                vesk_thread_set_appid(thread, appid);
                vesk_thread_set_priority(thread, priority);
                vesk_thread_start(thread);
                vesk_thread_join(thread);
                vesk_thread_free(thread);
            },
            max_ms))
            << world.log();
        ASSERT_TRUE(done) << world.log();
        ASSERT_FALSE(world.halted()) << world.log();
    }

    // The record a service publishes, once it has published it.
    template <typename T>
    T* service(const char* record) {
        T* object = nullptr;
        in_thread([&] {
            object = static_cast<T*>(vesk_record_open(record));
            vesk_record_close(record);
        });
        return object;
    }

private:
    static int32_t run_body(void* context) {
        (*static_cast<std::function<void()>*>(context))();
        return 0;
    }
};

} // namespace display_test
