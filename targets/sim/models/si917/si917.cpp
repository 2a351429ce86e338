// The Si917 coprocessor as the microcontroller sees it: a reset line and a boot-select strap,
// and a serial line (USART2) on which, after a reset with the strap low, its bootloader holds
// a text dialogue and receives images with Kermit. Everything it does is on virtual time: it
// answers each byte at the end of its frame, after its own turnaround, and its pauses are
// scheduled actions.

#include <algorithm>
#include <functional>
#include <list>
#include <map>

#include "vesk_sim.h"
#include "vesk_sim_gpio.h"
#include "vesk_sim_si917.hpp"
#include "vesk_sim_usart.h"

namespace vesk::sim::si917 {
namespace {

// The port index every USART call here uses; on_byte drops bytes from any other port.
constexpr uint32_t kPort = 1;                    // USART2
constexpr uint8_t kResetPort = 0, kResetPin = 4; // PA4
constexpr uint8_t kStrapPort = 2, kStrapPin = 7; // PC7
constexpr uint32_t kBootRate = 115200;
// Gap between single bytes when the split_texts fault is on: byte i of a text leaves i times this
// after the text was started.
constexpr uint64_t kSplitGapNs = 2000000;
// Nanoseconds per millisecond; every millisecond setting is multiplied by this before it is
// scheduled.
constexpr uint64_t kMs = 1000000;

// MARK opens every Kermit packet; kermit_byte restarts its parser on it wherever it arrives.
constexpr uint8_t kMark = 0x01;
// Terminator sent after the check of each reply and required after the check of each incoming
// packet.
constexpr uint8_t kEnd = 0x0D;
// Control prefix: decode undoes it in data fields, and the Send-Init reply announces it as the
// QCTL field.
constexpr uint8_t kQctl = '#';

const char* const kBanner = "\r\nEnter 'U' to start";
const char* const kMenu =
    "\r\nB  Load wireless image\r\n4  Load M4 image\r\nb  Change UART Baud Rate\r\n\r\nEnter Next Command";
const char* const kRateList = "\r\n0 9600\r\n1 38400\r\n2 230400\r\n3 460800\r\n4 921600\r\n5 115200\r\n";
const char* const kRateUpdated = "\r\nBaud Rate was updated successfully!\r\n";
const char* const kFirmwareBanner = "\r\nFirmware started\r\n";
const char* const kInstallChatter = "Writing image block\r\n";

// The rate menu's keys, '0' to '5'.
constexpr uint32_t kRateOfKey[] = {9600, 38400, 230400, 460800, 921600, 115200};

// Makes a small number printable by adding 32, e.g. a length of 3 becomes 35 ('#').
uint8_t tochar(uint32_t value) {
    return static_cast<uint8_t>(value + 32);
}

// Inverse of tochar; the result is wrapped to 8 bits, so a byte below 32 becomes a large value
// (0x1F gives 255) that the length checks reject.
uint32_t unchar(uint8_t value) {
    return static_cast<uint8_t>(value - 32);
}

// Type-1 block check over bytes [from, to): bits 6 and 7 of the sum are folded into its low six
// bits. Example: sum 200 gives 200/64 = 3, (200 + 3) % 64 = 11, sent as tochar(11) = 43.
uint8_t check_of(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
    uint32_t sum = 0;
    for(size_t i = from; i < to; i++) sum += bytes[i];
    return tochar((sum + ((sum / 64) % 4)) % 64);
}

// Held while the reset line is low; on_byte acts only in Bootloader, so firmware and held states
// ignore the line.
enum class Mode { Firmware, Held, Bootloader };

// Where the bootloader's dialogue stands: what it waits for.
enum class Step { Leader, Menu, RateKey, Handshake, NewLeader, Slot, Kermit, Installing, Mute };

// A packet from the sender, taken apart as it arrives.
struct Incoming {
    // Fields in wire order; after Type an extended packet goes through LenX1, LenX2 and HCheck
    // before Data, and a packet without data skips to Check.
    enum class Field { Mark, Len, Seq, Type, LenX1, LenX2, HCheck, Data, Check, End } field = Field::Mark;
    std::vector<uint8_t> bytes; // from LEN up to the check
    // Data bytes still to come, and the index in bytes where the data field starts (after TYPE, or
    // after the header check of an extended packet).
    uint32_t data_left = 0;
    size_t data_at = 0;
    // Set when LEN is blank (unchar gives 0), meaning the length follows in LENX1 and LENX2.
    bool extended = false;
};

// A pending step: due_ns is absolute virtual time, and generation is the model's generation when
// it was scheduled.
struct Action {
    uint64_t due_ns;
    uint64_t generation;
    std::function<void()> run;
};

// All of the coprocessor's state in one object; attach replaces it with a fresh Model, so every
// world starts from default settings and empty records.
struct Model {
    Settings settings;
    std::vector<Boot> boots;
    std::vector<Upload> uploads;
    std::map<Image, std::vector<uint8_t>> images;
    std::map<Image, char> slots;
    std::string send_init;
    std::string file_name;
    uint32_t protocol_errors = 0;
    uint32_t garbled_bytes = 0;

    VeskSimGpioDrive reset_drive = VeskSimGpioDriveReleased;
    VeskSimGpioDrive strap_drive = VeskSimGpioDriveReleased;
    Mode mode = Mode::Firmware;
    // Number of bootloader starts so far, compared with fault_sessions to decide whether a session
    // is faulty.
    uint32_t session = 0;
    uint64_t generation = 0; // bumped by every reset: what was scheduled before is void
    // A list so each entry keeps its address while others are added or erased: that address is the
    // context handed to the simulator's scheduler.
    std::list<Action> actions;

    // Mute until a bootloader starts, so say stays silent and on_byte ignores input.
    Step step = Step::Mute;
    uint32_t rate = kBootRate;
    Image image = Image::Radio;
    char slot = 0;
    // Whether the current bootloader session gets the faults in settings; set by start_bootloader.
    bool faulty = false;

    // Kermit receiver
    Incoming in;
    // Sequence number expected next (mod 64), and a count of every complete packet taken in this
    // upload, in or out of sequence; the count is what silent_packet and kermit_fault_packet refer
    // to.
    uint32_t next_seq = 0;
    uint32_t packet_index = 0;
    std::vector<uint8_t> received;
    Upload upload{};
};

Model model;

bool at_fault() {
    return model.faulty;
}

bool silent_at(Point point) {
    return at_fault() && model.settings.silent_from == point;
}

// ---- time ----

// The scheduled action's context is its entry in `actions` (list entries stay where they are).
void run_action(void* context) {
    // Looks the entry up by address; when it is gone, for instance because on_board_reset rebuilt
    // the list, nothing runs.
    const auto found = std::find_if(model.actions.begin(), model.actions.end(),
                                    [context](const Action& action) { return &action == context; });
    if(found == model.actions.end()) return;
    const bool current = found->generation == model.generation;
    // The callable is moved out and the entry erased before it runs, so the action may schedule
    // new ones; an entry from an earlier generation is erased without running.
    std::function<void()> run = std::move(found->run);
    model.actions.erase(found);
    if(current) run();
}

// Appends first and passes the new entry's address as context; a due time already past is
// scheduled with zero delay.
void schedule(uint64_t at_ns, std::function<void()> run) {
    model.actions.push_back(Action{at_ns, model.generation, std::move(run)});
    const uint64_t now = vesk_sim_now_ns();
    vesk_sim_schedule_ns(at_ns > now ? at_ns - now : 0, run_action, &model.actions.back());
}

void after(uint64_t delay_ns, std::function<void()> run) {
    schedule(vesk_sim_now_ns() + delay_ns, std::move(run));
}

// A reset of the microcontroller drops every scheduled action; the Si917 is not reset with it.
void on_board_reset(void*) {
    std::list<Action> kept;
    kept.swap(model.actions);
    // Each kept action is registered again at its original absolute due time.
    for(Action& action : kept) schedule(action.due_ns, std::move(action.run));
}

// ---- the line ----

void send_bytes(const std::vector<uint8_t>& bytes) {
    // Sent at the model's current rate; an empty text sends nothing.
    if(!bytes.empty()) vesk_sim_usart_send(kPort, bytes.data(), bytes.size(), model.rate);
}

// A text of the dialogue, whole or (split) one byte at a time; gives the time its last byte
// will have left.
uint64_t say(const std::string& text) {
    // A muted bootloader sends nothing and reports the text as already out.
    if(model.step == Step::Mute) return vesk_sim_now_ns();
    if(!(at_fault() && model.settings.split_texts)) {
        send_bytes(std::vector<uint8_t>(text.begin(), text.end()));
        return vesk_sim_usart_send_done_ns(kPort);
    }
    // Split mode: each byte is its own scheduled action, so a reset that bumps the generation
    // cancels the rest. A 20-byte text ends 40 ms from now.
    for(size_t i = 0; i < text.size(); i++) {
        const uint8_t byte = static_cast<uint8_t>(text[i]);
        after(i * kSplitGapNs, [byte] { send_bytes({byte}); });
    }
    return vesk_sim_now_ns() + text.size() * kSplitGapNs;
}

// A prompt, with the trailing text of the fault in the same burst.
uint64_t prompt(const std::string& text) {
    // The trailing text goes only with prompts of a faulty session and shares their burst, so the
    // host sees both together.
    return say(at_fault() ? text + model.settings.trailing_text : text);
}

// Sets both the rate this model sends at and the rate the USART model expects from the
// microcontroller; bytes sent at another rate arrive garbled.
void set_rate(uint32_t rate) {
    model.rate = rate;
    vesk_sim_usart_set_peer_baud_rate(kPort, rate);
}

// Falls silent at `point` in a faulty session; true when it did.
bool mute_at(Point point) {
    // Mute holds until the next reset starts a new session: say sends nothing and on_byte drops
    // every byte.
    if(!silent_at(point)) return false;
    model.step = Step::Mute;
    return true;
}

// Delays an answer by the turnaround; the default 50 us becomes 50000 ns.
void answer(std::function<void()> run) {
    after(uint64_t{model.settings.turnaround_us} * 1000, std::move(run));
}

// ---- the dialogue ----

void show_menu() {
    // The step is set before the mute check, which may then override it with Mute.
    model.step = Step::Menu;
    if(!mute_at(Point::NextCommand)) prompt(kMenu);
}

void start_bootloader() {
    // fault_sessions 0 makes every session faulty; with 2, sessions 1 and 2 are faulty and session
    // 3 is not.
    model.session++;
    model.faulty = model.settings.fault_sessions == 0 || model.session <= model.settings.fault_sessions;
    set_rate(kBootRate);
    // The leader is accepted at once, even before the banner has been sent.
    model.step = Step::Leader;
    after(uint64_t{model.settings.boot_ms} * kMs, [] {
        if(!mute_at(Point::Banner)) prompt(kBanner);
    });
}

// The step changes as soon as the key arrives; the text follows after the turnaround. Any other
// byte, stray 'U' leaders included, leaves the menu waiting.
void key_in_menu(uint8_t key) {
    switch(key) {
    case 'b':
        model.step = Step::RateKey;
        if(!mute_at(Point::RateList)) answer([] { prompt(kRateList); });
        break;
    case 'B':
    case '4':
        model.image = key == 'B' ? Image::Radio : Image::Application;
        model.step = Step::Slot;
        if(!mute_at(Point::SlotPrompt)) {
            answer([] {
                prompt(model.image == Image::Radio ? "\r\nEnter Wireless Image No(0-f)" : "\r\nEnter M4 Image No(1-f)");
            });
        }
        break;
    default:
        break; // stray leaders and anything else
    }
}

void key_for_rate(uint8_t key) {
    // Keys outside '0'..'5' are ignored and the rate question stays open.
    if(key < '0' || key > '5') return;
    const uint32_t rate = kRateOfKey[key - '0'];
    const auto& refused = model.settings.refused_rates;
    // A refused rate in a faulty session returns to the menu at the old rate with no text.
    if(at_fault() && std::find(refused.begin(), refused.end(), rate) != refused.end()) {
        model.step = Step::Menu; // stays at its rate and says nothing
        return;
    }
    // The switch happens at once, with no text at the old rate; the bootloader then waits for 'U'
    // at the new rate.
    set_rate(rate);
    model.step = Step::Handshake;
    // The phrase is repeated and cut to size: flood_bytes 40 takes three 18-byte copies (54 bytes)
    // and keeps the first 40.
    if(at_fault() && model.settings.flood_bytes > 0) {
        std::string flood;
        while(flood.size() < model.settings.flood_bytes) flood += "rate switch noise ";
        flood.resize(model.settings.flood_bytes);
        send_bytes(std::vector<uint8_t>(flood.begin(), flood.end()));
    }
}

// Clears the receiver and the upload record, stamping it with the chosen image, slot and current
// rate.
void start_kermit() {
    model.step = Step::Kermit;
    model.in = Incoming{};
    model.next_seq = 0;
    model.packet_index = 0;
    model.received.clear();
    model.upload = Upload{};
    model.upload.image = model.image;
    model.upload.slot = model.slot;
    model.upload.baud_rate = model.rate;
}

void key_for_slot(uint8_t key) {
    // Any other key is ignored and the slot question stays open.
    const bool valid = (key >= '0' && key <= '9') || (key >= 'a' && key <= 'f');
    if(!valid) return;
    model.slot = static_cast<char>(key);
    // The receiver is readied before the mute check; if the SendPrompt point mutes, on_byte drops
    // the packets anyway.
    start_kermit();
    if(mute_at(Point::SendPrompt)) return;
    answer(
        [] { prompt(model.image == Image::Radio ? "\r\nSend NWP firmware(*.rps) " : "\r\nSend MCU firmware(*.rps)"); });
}

// ---- the Kermit receiver ----

std::vector<uint8_t> make_packet(uint32_t seq, uint8_t type, const std::string& data) {
    // Sized once: the header, the data, the check and the end.
    std::vector<uint8_t> packet(4 + data.size() + 2);
    // Layout: MARK, LEN, SEQ, TYPE, data, check, END. LEN counts SEQ, TYPE, the data and the
    // one-byte check, so an empty NAK has LEN tochar(3) and six bytes in all.
    packet[0] = kMark;
    packet[1] = tochar(static_cast<uint32_t>(data.size()) + 3);
    packet[2] = tochar(seq);
    packet[3] = type;
    std::copy(data.begin(), data.end(), packet.begin() + 4);
    // The check covers LEN through the last data byte.
    packet[4 + data.size()] = check_of(packet, 1, 4 + data.size());
    packet[4 + data.size() + 1] = kEnd;
    return packet;
}

// Builds the data field of the ACK to the Send-Init, one printable character per capability in
// Send-Init field order.
std::string send_init_reply() {
    const Settings& s = model.settings;
    std::string fields;
    fields += static_cast<char>(tochar(s.max_packet_length));
    fields += static_cast<char>(tochar(5)); // timeout
    fields += static_cast<char>(tochar(0)); // no padding
    fields += '@';
    fields += static_cast<char>(tochar(kEnd));
    fields += static_cast<char>(kQctl);
    fields += 'N'; // no eighth-bit prefixing
    fields += '1'; // block check type 1
    fields += ' '; // no repeat counts
    if(s.long_send_init_reply) {
        // Capability bits: 2 long packets, 8 attributes, 1 another capability byte follows, which
        // is the tochar(0) after it.
        fields += static_cast<char>(tochar(2 | 8 | 1)); // long packets, attributes, another byte follows
        fields += static_cast<char>(tochar(0));
    } else {
        fields += static_cast<char>(tochar(2)); // long packets
    }
    fields += ' '; // no sliding windows
    // The extended length in base 95: the default 9024 is 94 * 95 + 94, sent as two tochar(94)
    // characters.
    fields += static_cast<char>(tochar(s.max_ext_packet_length / 95));
    fields += static_cast<char>(tochar(s.max_ext_packet_length % 95));
    if(s.long_send_init_reply) fields += "0___"; // checkpointing off, and its interval
    return fields;
}

// Packets and bytes are counted when the reply is queued; end_ns is updated as each reply leaves,
// so it ends at the last one, the ACK to the break.
void reply(const std::vector<uint8_t>& packet) {
    model.upload.packets++;
    model.upload.bytes_sent += packet.size();
    answer([packet] {
        send_bytes(packet);
        model.upload.end_ns = vesk_sim_usart_send_done_ns(kPort);
    });
}

// Repeats while installing and stops on its own once finish_install leaves Installing.
void chatter() {
    if(model.step != Step::Installing) return;
    say(kInstallChatter);
    after(uint64_t{model.settings.install_chatter_ms} * kMs, chatter);
}

// Only a successful install replaces the stored image and slot; the upload record is appended
// either way.
void finish_install() {
    const bool success = !(at_fault() && model.settings.install_fails);
    if(success) {
        model.images[model.image] = model.received;
        model.slots[model.image] = model.slot;
    }
    model.upload.installed = success;
    model.uploads.push_back(model.upload);
    model.step = Step::Menu;
    if(!mute_at(Point::InstallResult))
        prompt(success ? "\r\nUpgradation Successful\r\n" : "\r\nUpgradation Failed\r\n");
}

// A '#' prefix makes the next byte literal, with bit 6 flipped when its low seven bits are
// 0x3F..0x5F: "#M" gives 0x0D, "##" gives '#'. A lone '#' at the very end is kept as is.
std::string decode(const uint8_t* data, size_t size) {
    std::string out;
    for(size_t i = 0; i < size; i++) {
        uint8_t byte = data[i];
        if(byte == kQctl && i + 1 < size) {
            byte = data[++i];
            const uint8_t low = byte & 0x7F;
            if(low >= 0x3F && low <= 0x5F) byte ^= 0x40;
        }
        out += static_cast<char>(byte);
    }
    return out;
}

// Answers a complete, well-formed packet: the data it carries goes to the image.
void take_packet(uint32_t seq, uint8_t type, const uint8_t* data, size_t size) {
    // The index advances even for packets that are then NAKed.
    const uint32_t index = model.packet_index++;
    // From the chosen packet on, the receiver falls silent for the rest of the session.
    if(at_fault() && model.settings.silent_from == Point::KermitReply && index >= model.settings.silent_packet) {
        model.step = Step::Mute;
        return;
    }
    // Out of sequence: the data is dropped, next_seq stays, and the NAK carries the number still
    // expected.
    if(seq != model.next_seq) {
        model.protocol_errors++;
        reply(make_packet(model.next_seq, 'N', ""));
        return;
    }
    // Sequence numbers wrap at 64.
    model.next_seq = (seq + 1) % 64;
    std::string ack_data;
    switch(type) {
    case 'S':
        model.send_init.assign(reinterpret_cast<const char*>(data), size);
        ack_data = send_init_reply();
        break;
    case 'F':
        model.file_name.assign(reinterpret_cast<const char*>(data), size);
        break;
    case 'D': {
        const std::string bytes = decode(data, size);
        model.received.insert(model.received.end(), bytes.begin(), bytes.end());
        break;
    }
    case 'Z':
        model.upload.image_size = model.received.size();
        break;
    case 'B':
        break;
    // An unknown type is counted and NAKed with its own sequence number.
    default:
        model.protocol_errors++;
        reply(make_packet(seq, 'N', ""));
        return;
    }
    std::vector<uint8_t> ack = make_packet(seq, 'Y', ack_data);
    const Settings& s = model.settings;
    // Only the one chosen packet gets the fault; its data has already been taken.
    if(at_fault() && index == s.kermit_fault_packet) {
        switch(s.kermit_fault) {
        case KermitFault::Nak:
            ack = make_packet(seq, 'N', "");
            break;
        case KermitFault::WrongSequence:
            ack = make_packet((seq + 1) % 64, 'Y', ack_data);
            break;
        case KermitFault::Garbled:
            // Flips the low bit of the TYPE byte ('Y' becomes 'X') without recomputing the check,
            // so the check no longer matches either.
            ack[3] ^= 0x01;
            break;
        case KermitFault::None:
            break;
        }
    }
    reply(ack);
    // The install timers start once the ACK is due to go out: with the defaults, 50 us plus 500 ms
    // to the report.
    if(type == 'B') {
        model.step = Step::Installing;
        const uint64_t ack_ns = uint64_t{model.settings.turnaround_us} * 1000;
        after(ack_ns + uint64_t{model.settings.install_ms} * kMs, finish_install);
        if(model.settings.install_chatter_ms)
            after(ack_ns + uint64_t{model.settings.install_chatter_ms} * kMs, chatter);
    }
}

// Drops the partial packet and NAKs with the sequence number still expected.
void reject_packet() {
    model.protocol_errors++;
    model.in = Incoming{};
    reply(make_packet(model.next_seq, 'N', ""));
}

void kermit_byte(uint8_t byte) {
    Incoming& in = model.in;
    using Field = Incoming::Field;
    // A MARK restarts the parser anywhere; one arriving inside a packet counts as a protocol
    // error.
    if(byte == kMark) {
        if(in.field != Field::Mark) model.protocol_errors++;
        in = Incoming{};
        in.field = Field::Len;
        // Until the first packet has been taken, each MARK restamps the start one frame earlier
        // (10 bits), at the start of the MARK: at 115200 baud about 86805 ns.
        if(model.packet_index == 0) model.upload.start_ns = vesk_sim_now_ns() - 10ull * 1000000000ull / model.rate;
        model.upload.bytes_received++;
        return;
    }
    // Bytes between packets are neither parsed nor counted.
    if(in.field == Field::Mark) return; // between packets
    model.upload.bytes_received++;
    switch(in.field) {
    case Field::Len: {
        in.bytes.push_back(byte);
        const uint32_t len = unchar(byte);
        if(len == 0) {
            in.extended = true;
        } else if(len < 3 || len > model.settings.max_packet_length) {
            reject_packet();
            return;
        } else {
            // LEN counts SEQ, TYPE and the check besides the data.
            in.data_left = len - 3;
        }
        in.field = Field::Seq;
        break;
    }
    case Field::Seq:
        in.bytes.push_back(byte);
        in.field = Field::Type;
        break;
    case Field::Type:
        in.bytes.push_back(byte);
        in.field = in.extended ? Field::LenX1 : (in.data_left ? Field::Data : Field::Check);
        in.data_at = in.bytes.size();
        break;
    case Field::LenX1:
        in.bytes.push_back(byte);
        in.field = Field::LenX2;
        break;
    case Field::LenX2:
        in.bytes.push_back(byte);
        in.field = Field::HCheck;
        break;
    case Field::HCheck: {
        // LENX counts the data plus the one-byte check; the header check covers LEN through LENX2.
        const uint32_t lenx = unchar(in.bytes[3]) * 95 + unchar(in.bytes[4]);
        if(byte != check_of(in.bytes, 0, in.bytes.size()) || lenx < 1 || lenx > model.settings.max_ext_packet_length) {
            reject_packet();
            return;
        }
        in.bytes.push_back(byte);
        in.data_left = lenx - 1;
        in.data_at = in.bytes.size();
        in.field = in.data_left ? Field::Data : Field::Check;
        break;
    }
    case Field::Data:
        in.bytes.push_back(byte);
        if(--in.data_left == 0) in.field = Field::Check;
        break;
    case Field::Check:
        // The check byte is compared with the check over LEN through the data and is never stored.
        if(byte != check_of(in.bytes, 0, in.bytes.size())) {
            reject_packet();
            return;
        }
        in.field = Field::End;
        break;
    case Field::End: {
        if(byte != kEnd) {
            reject_packet();
            return;
        }
        // The receiver is cleared before take_packet runs, so the next MARK starts fresh. bytes[1]
        // is SEQ and bytes[2] TYPE.
        const Incoming packet = std::move(in);
        in = Incoming{};
        take_packet(unchar(packet.bytes[1]), packet.bytes[2], packet.bytes.data() + packet.data_at,
                    packet.bytes.size() - packet.data_at);
        break;
    }
    case Field::Mark:
        break;
    }
}

// ---- what the microcontroller sends ----

void on_byte(void*, uint32_t port, const VeskSimUsartByte* received) {
    // Garbled bytes are counted and dropped before the dialogue sees them, so they never advance a
    // step.
    if(port != kPort || model.mode != Mode::Bootloader) return;
    if(received->garbled) {
        model.garbled_bytes++;
        return;
    }
    const uint8_t byte = received->byte;
    switch(model.step) {
    // Only 'U' ends the wait for the leader.
    case Step::Leader:
        if(byte != 'U') return;
        model.step = Step::Menu;
        if(!mute_at(Point::Menu)) answer([] { prompt(kMenu); });
        break;
    case Step::Menu:
        key_in_menu(byte);
        break;
    case Step::RateKey:
        key_for_rate(byte);
        break;
    case Step::Handshake:
        // The 'U' sent at the new rate is echoed as a single 'U' at that rate.
        if(byte != 'U' || mute_at(Point::Handshake)) return;
        model.step = Step::NewLeader;
        answer([] { send_bytes({'U'}); });
        break;
    case Step::NewLeader:
        if(byte != 'U' || mute_at(Point::RateUpdated)) return;
        model.step = Step::Menu;
        // The menu follows once the confirmation is out and the pause has passed.
        answer([] { schedule(prompt(kRateUpdated) + uint64_t{model.settings.menu_pause_ms} * kMs, show_menu); });
        break;
    case Step::Slot:
        key_for_slot(byte);
        break;
    case Step::Kermit:
        kermit_byte(byte);
        break;
    case Step::Installing:
    case Step::Mute:
        break;
    }
}

// ---- the reset line and the strap ----

void on_pin(void*, const VeskSimGpioChange* change) {
    // The strap is only recorded here; it matters when reset is released.
    if(change->port == kStrapPort && change->pin == kStrapPin) {
        model.strap_drive = change->drive;
        return;
    }
    // Changes on other pins, and repeats of the current drive, are ignored.
    if(change->port != kResetPort || change->pin != kResetPin || change->drive == model.reset_drive) return;
    const bool was_held = model.reset_drive == VeskSimGpioDriveLow;
    model.reset_drive = change->drive;
    // Holding reset mutes the bootloader and bumps the generation, which voids every pending
    // answer, banner and install.
    if(change->drive == VeskSimGpioDriveLow) {
        model.mode = Mode::Held;
        model.step = Step::Mute;
        model.generation++;
        return;
    }
    // Only a release from a low drive boots the chip.
    if(!was_held) return;
    // The strap is sampled as the reset is released.
    const bool bootloader = model.strap_drive == VeskSimGpioDriveLow;
    model.boots.push_back(Boot{change->time_ns, bootloader});
    if(bootloader) {
        model.mode = Mode::Bootloader;
        start_bootloader();
    } else {
        model.mode = Mode::Firmware;
        set_rate(kBootRate);
        // The firmware banner goes out through send_bytes, which does not check the mute.
        after(uint64_t{model.settings.boot_ms} * kMs, [] {
            const std::string text = kFirmwareBanner;
            send_bytes(std::vector<uint8_t>(text.begin(), text.end()));
        });
    }
}

void attach() {
    // A fresh model per world: settings back to defaults, records and stored images empty.
    model = Model{};
    vesk_sim_usart_set_listener(kPort, on_byte, nullptr);
    vesk_sim_gpio_subscribe(on_pin, nullptr);
    vesk_sim_on_reset(on_board_reset, nullptr);
}

} // namespace

Settings& settings() {
    return model.settings;
}

const std::vector<Boot>& boots() {
    return model.boots;
}

const std::vector<Upload>& uploads() {
    return model.uploads;
}

const std::vector<uint8_t>& image(Image which) {
    // operator[] inserts an empty image for a type never installed, so the reference is always
    // valid.
    return model.images[which];
}

char slot(Image which) {
    const auto found = model.slots.find(which);
    // 0 when that image type was never installed with success.
    return found == model.slots.end() ? 0 : found->second;
}

const std::string& send_init() {
    return model.send_init;
}

const std::string& file_name() {
    return model.file_name;
}

uint32_t protocol_errors() {
    return model.protocol_errors;
}

uint32_t garbled_bytes() {
    return model.garbled_bytes;
}

} // namespace vesk::sim::si917

// After "usart", whose attach clears the port's listener.
VESK_SIM_MODEL(usart_si917, vesk::sim::si917::attach)
