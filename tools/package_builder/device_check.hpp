// Checks an update package by running the device's own code on it: the simulated board boots
// with a copy of the card in its slot and its update task runs the package check, the DFU
// stages (on the simulated flash), the Si917 stages (the simulated Si917 takes the images over
// its bootloader) and the resources stages (on the copy). The card itself is never changed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace package_builder {

struct DeviceVerdict {
    bool ok = false;
    std::string status;             // the last status the task showed ("Restarting..." when ok)
    std::vector<std::string> lines; // the run's Error and Warn log lines, "[E][Tag] text"
};

// The board can be booted once per process.
DeviceVerdict check_card_on_device(const std::filesystem::path& card_image);

// A folder that stands for "/ext": its files are laid onto a temporary card first.
DeviceVerdict check_folder_on_device(const std::filesystem::path& folder);

} // namespace package_builder
