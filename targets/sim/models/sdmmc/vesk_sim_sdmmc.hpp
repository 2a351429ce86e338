// Host-side control of the simulated SD/MMC slot (SDMMC1 and the card in it), for tests and
// the simulator front end. The card choice and its faults last for the whole process, so a
// test may set them before or after its world is created; each world powers the card up anew.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim_card.hpp"

namespace vesk::sim::sdmmc {

// Puts a card backed by the image file into the slot (the file is opened read-write; its
// size gives the capacity). False when the file cannot be opened.
bool insert_card(CardKind kind, const std::string& image_path);
// Takes the card out of the slot and closes its image file (the next use of the slot finds the
// blank card below).
void eject_card();
// Without an inserted card the slot holds an SDHC card over a blank sparse 1 GiB image
// (or the image named by the environment variable VESK_SIM_SDCARD_IMAGE).
// The card in the slot, created on first use.
Card& card();
CardFaults& faults();

struct CommandRecord {
    uint32_t index;
    uint32_t argument;
    uint32_t bus_clock_hz;
};
// Every command the host sent to the card, in order (while wire records are kept).
const std::vector<CommandRecord>& command_log();
// Commands and data blocks that went over the bus faster than the card's mode allows.
uint32_t clock_violations();
// Bytes the internal DMA moved into memory / out of memory so far.
uint64_t dma_bytes_to_memory();
uint64_t dma_bytes_from_memory();

} // namespace vesk::sim::sdmmc
