// package_builder: makes an update package for the card from firmware binaries, or checks
// one the way the device would.
//
//   package_builder (--out DIR | --card IMAGE) --stage FILE [--element ADDRESS:FILE]... [options]
//   package_builder --check DIR|IMAGE
//
// DIR stands for the card's main volume ("/ext"): the package goes to DIR/update/NAME and
// the pointer file DIR/.sys_update.txt names its manifest. IMAGE is a whole card image: the
// same files go onto its "/ext" volume (partition 2), through the device's FAT library.
// --check runs the device's own code on the package (device_check.hpp), so that its verdict
// is the device's.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "device_check.hpp"
#include "package.hpp"

namespace {

// Printed for --help and after every invalid_argument error.
const char* const kUsage =
    "usage: package_builder (--out DIR | --card IMAGE) --stage FILE [options]\n"
    "       package_builder --check DIR|IMAGE\n"
    "  --out DIR               write the package into DIR, which stands for the card's /ext:\n"
    "                          DIR/update/NAME/ and the pointer file DIR/.sys_update.txt\n"
    "  --card IMAGE            write the same onto the /ext volume (partition 2) of a card image;\n"
    "                          files of the same names are replaced, other files stay; a card the\n"
    "                          device would not mount is refused and left as it was\n"
    "  --check DIR|IMAGE       check the package the pointer file leads to, in a folder or on a\n"
    "                          card image (a file), by running the device's own checks and stages on\n"
    "                          a simulated board (flash, Si917 and card models) with a copy of the card; prints\n"
    "                          the device's errors and warnings and its verdict, exit 1 on a failure\n"
    "  --element ADDRESS:FILE  raw binary loaded at ADDRESS (repeatable; all in one DfuSe target)\n"
    "  --package NAME          package folder under DIR/update (default pkg)\n"
    "  --target N              hardware target number (default 7)\n"
    "  --version N             manifest format version (default 1)\n"
    "  --name TEXT             display name of the package\n"
    "  --resources FILE|DIR    resources: a tar archive as it is, or a folder, which becomes\n"
    "                          resources.tar (ustar, each folder before what it holds) with the\n"
    "                          resources manifest \"Manifest\" at its top (the folder's own, if any)\n"
    "  --resources-version V   version line of the made resources manifest (default 1)\n"
    "  --sil-fw FILE           Si917 application firmware\n"
    "  --sil-radio-fw FILE     Si917 radio firmware\n"
    "  --vid N --pid N --did N DFU suffix identifiers (default 0x0483 0xDF11 0xFFFF)\n"
    "  --target-name TEXT      name of the DfuSe target (default \"Internal Flash\")\n";

// Base 0 lets stoul take 0x-prefixed hex, 0-prefixed octal or decimal. used must cover the whole
// text, so "12k" is refused, and a value above limit is refused rather than truncated by the
// callers' casts. Text with no digits makes stoul throw invalid_argument itself. A value too large
// for unsigned long throws out_of_range, which main reports without the usage text.
unsigned long number(const std::string& text, unsigned long limit) {
    size_t used = 0;
    const unsigned long value = std::stoul(text, &used, 0);
    if(used != text.size() || value > limit) throw std::invalid_argument("bad number: " + text);
    return value;
}

package_builder::DfuElement element(const std::string& text) {
    const size_t colon = text.find(':');
    if(colon == std::string::npos) throw std::invalid_argument("--element wants ADDRESS:FILE, got " + text);
    package_builder::DfuElement e;
    // ADDRESS is everything before the first colon, so FILE may contain colons of its own.
    e.address = static_cast<uint32_t>(number(text.substr(0, colon), 0xFFFFFFFFul));
    e.data = package_builder::read_file(text.substr(colon + 1));
    // Only a warning: the element is still kept. 8192 matches the page size in check.hpp's
    // FlashLayout default.
    if(e.address % 8192 != 0) {
        std::cerr << "warning: element at " << text.substr(0, colon)
                  << " does not start on an 8 KiB flash page; the device will refuse it\n";
    }
    return e;
}

// A folder stands for /ext; a file is a card image.
int check_package(const std::filesystem::path& where) {
    // ok starts false, so a runtime_error while setting up (an unreadable card image, a slot that
    // refuses it) ends as a refusal with exit 1 and the error text as its status.
    package_builder::DeviceVerdict verdict;
    try {
        // is_directory is false for a missing path, which then goes to the card check and fails
        // there when the image cannot be opened.
        verdict = std::filesystem::is_directory(where) ? package_builder::check_folder_on_device(where)
                                                       : package_builder::check_card_on_device(where);
    } catch(const std::runtime_error& error) {
        verdict.status = error.what();
    }
    for(const std::string& line : verdict.lines) std::cout << line << "\n";
    if(verdict.ok) {
        std::cout << "package OK\n";
        return 0;
    }
    std::string status = verdict.status;
    // Newlines in the status become spaces, so the verdict stays on one output line.
    for(char& c : status) c = c == '\n' ? ' ' : c;
    std::cout << "the device refuses the package: " << status << "\n";
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    package_builder::PackageSpec spec;
    std::filesystem::path out, card, check;
    package_builder::DfuTarget target;
    target.name = "Internal Flash";
    try {
        // Every option except --help takes the next argument as its value, even one starting with
        // --. --help anywhere before an error prints the usage and exits 0.
        for(int i = 1; i < argc; i++) {
            const std::string option = argv[i];
            if(option == "--help" || option == "-h") {
                std::cout << kUsage;
                return 0;
            }
            // A last option with no value is an invalid_argument, so the usage text follows the
            // message.
            if(i + 1 >= argc) throw std::invalid_argument(option + " needs a value");
            const std::string value = argv[++i];
            if(option == "--out")
                out = value;
            else if(option == "--card")
                card = value;
            else if(option == "--check")
                check = value;
            else if(option == "--stage")
                spec.stage = value;
            else if(option == "--element")
                target.elements.push_back(element(value));
            else if(option == "--package")
                spec.package = value;
            else if(option == "--target")
                spec.target = static_cast<uint8_t>(number(value, 255));
            else if(option == "--version")
                spec.version = static_cast<uint32_t>(number(value, 0xFFFFFFFFul));
            else if(option == "--name")
                spec.name = value;
            else if(option == "--resources")
                spec.resources = value;
            else if(option == "--resources-version")
                spec.resources_version = value;
            else if(option == "--sil-fw")
                spec.sil_fw = value;
            else if(option == "--sil-radio-fw")
                spec.sil_radio_fw = value;
            else if(option == "--vid")
                spec.dfu_ids.vendor = static_cast<uint16_t>(number(value, 0xFFFF));
            else if(option == "--pid")
                spec.dfu_ids.product = static_cast<uint16_t>(number(value, 0xFFFF));
            else if(option == "--did")
                spec.dfu_ids.device = static_cast<uint16_t>(number(value, 0xFFFF));
            else if(option == "--target-name")
                target.name = value;
            else
                throw std::invalid_argument("unknown option " + option);
        }
        // --check takes precedence: any building options given with it are parsed, then ignored.
        if(!check.empty()) return check_package(check);
        // Exactly one of --out and --card is allowed: equal emptiness means both or neither were
        // given.
        if(out.empty() == card.empty() || spec.stage.empty()) {
            throw std::invalid_argument("--stage and one of --out and --card are required");
        }
        // All elements share this one target. Without any --element there is no target and no DFU
        // file, so --target-name alone changes nothing.
        if(!target.elements.empty()) spec.dfu_targets.push_back(target);
        std::unique_ptr<package_builder::Volume> volume;
        if(card.empty())
            volume = std::make_unique<package_builder::FolderVolume>(out);
        else
            volume = std::make_unique<package_builder::CardVolume>(card);
        // Prints the manifest path, which is also what the pointer file now holds.
        std::cout << package_builder::write_package(spec, *volume) << "\n";
        return 0;
    } catch(const std::invalid_argument& error) {
        std::cerr << "package_builder: " << error.what() << "\n" << kUsage;
        return 2;
    } catch(const std::exception& error) {
        std::cerr << "package_builder: " << error.what() << "\n";
        return 2;
    }
}
