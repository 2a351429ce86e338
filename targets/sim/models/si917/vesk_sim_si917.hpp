// Host-side control of the simulated Si917 coprocessor on the far end of USART2, with its
// reset line (PA4) and boot-select strap (PC7). Released from reset with the strap driven low
// it runs its UART bootloader: a text menu at 115200 baud, a rate change with the "U"
// handshake, the image type and slot, a Kermit receiver and, after an install time, the
// install report. Released otherwise it runs its firmware, which prints nothing the
// bootloader dialogue waits for. Every new world puts the settings back to their defaults:
// change them once the world exists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::sim::si917 {

// The image types of the bootloader's menu: "B" the radio image, "4" the application image.
enum class Image { Radio, Application };

// Where in the dialogue the bootloader can fall silent: from that point on it says nothing
// until its next reset.
enum class Point {
    None,
    Banner,        // the "Enter 'U'" prompt after reset
    Menu,          // the menu after the leader
    RateList,      // the rate list after "b"
    Handshake,     // the "U" answered at the new rate
    RateUpdated,   // the rate confirmation after the new leader
    NextCommand,   // the menu after the confirmation
    SlotPrompt,    // the image slot question after the image type
    SendPrompt,    // the request for the file after the slot
    KermitReply,   // the reply to packet `silent_packet`
    InstallResult, // the install report
};

// How the Kermit receiver answers packet `kermit_fault_packet` (0 is the Send-Init).
enum class KermitFault {
    None,
    Nak,           // a NAK
    WrongSequence, // an ACK with the next sequence number
    Garbled,       // the ACK with its type byte hit by line noise
};

struct Settings {
    uint32_t boot_ms = 20;           // from the reset's release to the first text
    uint32_t install_ms = 500;       // from the ACK to the break packet to the install report
    uint32_t turnaround_us = 50;     // from the end of a key or packet to the answer
    uint32_t menu_pause_ms = 20;     // from the end of the rate confirmation to the menu after it
    uint32_t install_chatter_ms = 0; // while installing, a line of progress text this often (0: none)
    uint32_t max_packet_length = 94;
    uint32_t max_ext_packet_length = 9024;
    bool long_send_init_reply = false; // a second capability byte and checkpoint fields, 18 fields
    // The faults below hit the first `fault_sessions` bootloader sessions (0: all of them).
    uint32_t fault_sessions = 0;
    Point silent_from = Point::None;
    uint32_t silent_packet = 0;
    bool split_texts = false;  // texts go out one byte every 2 ms
    std::string trailing_text; // sent right behind every prompt, in the same burst
    std::vector<uint32_t> refused_rates;
    KermitFault kermit_fault = KermitFault::None;
    uint32_t kermit_fault_packet = 0;
    bool install_fails = false; // "Upgradation Failed" instead of "Upgradation Successful"
    size_t flood_bytes = 0;     // text sent at a new rate as soon as the bootloader switches to it
};

Settings& settings();

// One release from reset: into the bootloader (strap low) or the firmware.
struct Boot {
    uint64_t time_ns;
    bool bootloader;
};
const std::vector<Boot>& boots();

// One Kermit upload as seen by the receiver, from the first byte of the Send-Init to the end of
// the acknowledgement of the break packet.
struct Upload {
    Image image;
    char slot;
    uint32_t baud_rate;
    uint64_t start_ns;
    uint64_t end_ns;
    uint64_t packets;
    uint64_t bytes_received; // on the wire, every packet of the upload
    uint64_t bytes_sent;     // the acknowledgements
    size_t image_size;
    bool installed; // the install report said so
};
const std::vector<Upload>& uploads();

// The last image of that type installed with success, byte for byte (empty: none).
const std::vector<uint8_t>& image(Image which);
// The slot key it was installed to ('0'..'9', 'a'..'f'); 0 when none.
char slot(Image which);
// The data field of the last Send-Init, and the name of the last file.
const std::string& send_init();
const std::string& file_name();
// Packets that broke the protocol (check, length, sequence, framing); each was answered with
// a NAK. Bytes that arrived garbled by a rate mismatch are counted apart and ignored.
uint32_t protocol_errors();
uint32_t garbled_bytes();

} // namespace vesk::sim::si917
