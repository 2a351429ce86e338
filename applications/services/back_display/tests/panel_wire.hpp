// Test support: what went to the back display's controller on SPI1, transaction by
// transaction (chip select low to high), with the data/command level of every byte.
#pragma once

#include <cstdint>
#include <vector>

#include "vesk_sim_spi.h"

namespace display_test {

struct PanelTransaction {
    std::vector<uint8_t> commands; // bytes sent with data/command low
    std::vector<uint8_t> data;     // bytes sent with data/command high
    uint64_t first_ns = 0;         // end of the first byte
    uint64_t data_first_ns = 0;    // end of the first data byte
};

// Attach once the world exists, before the board runs.
class PanelWire {
public:
    PanelWire() {
        const VeskSimSpiDevice device = {"panel recorder", this, frame, select};
        vesk_sim_spi_attach(VeskSimSpi1, &device);
    }

    const std::vector<PanelTransaction>& transactions() const { return transactions_; }

    // The transactions that carried display data.
    std::vector<PanelTransaction> frames() const {
        std::vector<PanelTransaction> out;
        for(const PanelTransaction& t : transactions_) {
            if(!t.data.empty()) out.push_back(t);
        }
        return out;
    }

private:
    static bool frame(void* context, const VeskSimSpiFrame* frame, uint32_t*) {
        auto* self = static_cast<PanelWire*>(context);
        if(frame->cs || self->transactions_.empty()) return false;
        PanelTransaction& t = self->transactions_.back();
        if(t.first_ns == 0) t.first_ns = frame->time_ns;
        if(frame->dc) {
            if(t.data.empty()) t.data_first_ns = frame->time_ns;
            t.data.push_back(static_cast<uint8_t>(frame->mosi));
        } else {
            t.commands.push_back(static_cast<uint8_t>(frame->mosi));
        }
        return false;
    }

    static void select(void* context, bool level) {
        if(!level) static_cast<PanelWire*>(context)->transactions_.emplace_back();
    }

    std::vector<PanelTransaction> transactions_;
};

} // namespace display_test
