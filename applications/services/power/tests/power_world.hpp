// A simulated board running the power service as the device does: the runtime, the hardware
// bring-up, the service thread "PowerSrv"; the charger and the USB source are the board's
// models, set up by the test before the boot. Test bodies run in a task; the power events
// are recorded with their virtual time.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <power_i.h>
#include <vesk/core/vesk_log.h>
#include <vesk/core/vesk_record.h>
#include <vesk_hal.h>
#include <vesk_hal_gpio.h>

#include "driver_interrupts.hpp"
#include "runtime_boot.hpp"
#include "table_rows.hpp"
#include "vesk_core_regs.h"
#include "vesk_hal_gpio_regs.h"
#include "vesk_sim_bq25798.h"
#include "vesk_sim_harness.hpp"
#include "vesk_sim_i2c.h"
#include "vesk_sim_usb_pd.h"

namespace vesk::test {

struct RecordedEvent {
    PowerEventType type;
    double at_ms;
};

class PowerWorld {
public:
    PowerWorld() {
        route_driver_interrupts();
        for(uint32_t line = 0; line < VESK_GPIO_PINS_PER_PORT; line++) {
            vesk_sim_cpu_set_handler(
                VESK_EXCEPTION_FIRST_IRQ + static_cast<uint32_t>(VESK_EXTI0_IRQN) + line,
                [](void* context) {
                    vesk_hal_gpio_exti_irq_handler(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context)));
                },
                reinterpret_cast<void*>(static_cast<uintptr_t>(line)));
        }
    }

    // Boots the board with the service; the models keep what the test set before. The log
    // runs at Debug level. Returns once the record "power" exists and the events are recorded.
    void boot() {
        start_board();
        start_service();
    }

    // The board alone: the runtime up, the log on its port, nothing running.
    void start_board() {
        world.start([] {
            start_runtime();
            vesk_log_set_level(VeskLogLevelDebug);
        });
    }

    // The hardware bring-up and the service thread "PowerSrv", as "Init" starts it.
    void start_service() {
        ASSERT_TRUE(run([] {
            vesk_hal_init();
            VeskThread* service = vesk_thread_alloc_service("PowerSrv", 2048, power_srv_app, nullptr);
            vesk_thread_set_appid(service, "power_srv");
            vesk_thread_start(service);
        }));
        ASSERT_TRUE(run([this] {
            power_ = static_cast<Power*>(vesk_record_open(RECORD_POWER));
            vesk_pubsub_subscribe(power_get_pubsub(power_), record_event, this);
        })) << log();
    }

    // Runs `body` in a task (priority 10, below the service); false if it did not return.
    bool run(const std::function<void()>& body, uint32_t max_ms = 60000) { return world.run_in_task(10, body, max_ms); }

    // Sends a request as other services do and waits until it was handled.
    bool request(PowerMessage msg) {
        return run([&] {
            msg.lock = vesk_event_flag_alloc();
            vesk_message_queue_put(power_->message_queue, &msg, VeskWaitForever);
            vesk_event_flag_wait(msg.lock, 1, VeskFlagWaitAny, VeskWaitForever);
            vesk_event_flag_free(msg.lock);
        });
    }

    PowerInfo info() {
        PowerInfo info{};
        PowerMessage msg{};
        msg.type = PowerMessageTypeGetInfo;
        msg.power_info = &info;
        EXPECT_TRUE(request(msg));
        return info;
    }

    PowerPdInfo pd_info() {
        PowerPdInfo info{};
        PowerMessage msg{};
        msg.type = PowerMessageTypePdGetInfo;
        msg.pd_info = &info;
        EXPECT_TRUE(request(msg));
        return info;
    }

    VeskSimStop run_ms(uint32_t ms) { return world.run_for(ms); }
    std::string log() const { return world.log(); }
    bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }
    size_t count_in_log(const std::string& text) const {
        size_t count = 0;
        const std::string all = log();
        for(size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) count++;
        return count;
    }

    std::vector<PowerEventType> event_types() const {
        std::vector<PowerEventType> types;
        for(const RecordedEvent& e : events) types.push_back(e.type);
        return types;
    }

    Power* power() const { return power_; }

    vesk::sim::World world;
    std::vector<RecordedEvent> events;

private:
    static void record_event(const void* message, void* context) {
        auto* self = static_cast<PowerWorld*>(context);
        self->events.push_back({static_cast<const PowerEvent*>(message)->type, self->world.now_ms()});
    }

    Power* power_ = nullptr;
};

// A log line at a level: "D" debug, "I" info, "W" warning, "E" error.
inline std::string level_line(const char* level, const std::string& tag, const std::string& message) {
    return std::string("[") + level + "][" + tag + "] \033[0m" + message + "\r\n";
}

} // namespace vesk::test
