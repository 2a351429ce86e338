// The USB PD sink against the source on the simulated cable: the objects it parses, the
// object it asks for, the contract sequence on the wire of UCPD1, the PPS keep-alive, hard
// resets and the passive fallback, its answers to Get_Sink_Cap and Soft_Reset, and the line
// changes of the Type-C port.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <power_usb_pd_i.h>

#include "power_world.hpp"

namespace {

using vesk::test::level_line;
using vesk::test::PowerWorld;
using vesk::test::PrintTo;
using vesk::test::RowName;

constexpr uint32_t kFixed5V3A = 0x0A01912C; // with flag bits set
constexpr uint32_t kFixed9V2A = 0x0002D0C8;
constexpr uint32_t kFixed9V3A = 0x0002D12C;
constexpr uint32_t kPps3V3To11V3A = 0xC0DC213C;

struct WireMessage {
    bool from_sink;
    bool hard_reset;
    bool delivered;
    uint8_t type;
    uint8_t revision;
    uint8_t msg_id;
    std::vector<uint32_t> objects;
    double at_ms;
};

std::vector<WireMessage> wire(bool with_goodcrc = false) {
    std::vector<VeskSimUsbPdWireEvent> events(vesk_sim_usb_pd_wire(nullptr, 0));
    vesk_sim_usb_pd_wire(events.data(), events.size());
    std::vector<WireMessage> out;
    for(const VeskSimUsbPdWireEvent& e : events) {
        const uint8_t type = e.header & 0x1Fu;
        if(!with_goodcrc && !e.hard_reset && e.count == 0 && type == PdMsgGoodCrc) continue;
        out.push_back({e.from_sink, e.hard_reset, e.delivered, type, static_cast<uint8_t>((e.header >> 6) & 3u),
                       static_cast<uint8_t>((e.header >> 9) & 7u),
                       std::vector<uint32_t>(e.objects, e.objects + e.count), static_cast<double>(e.time_ns) / 1e6});
    }
    return out;
}

// The wire in a compact text: who ("K" sink, "S" source), then "HR" or the type with "D" for
// data messages, "-" when the other side did not get it.
std::string trace(const std::vector<WireMessage>& messages) {
    std::string out;
    for(const WireMessage& m : messages) {
        out += m.from_sink ? "K:" : "S:";
        if(m.hard_reset) {
            out += "HR";
        } else {
            out += (m.objects.empty() ? "C" : "D") + std::to_string(m.type);
        }
        if(!m.delivered) out += "-";
        out += " ";
    }
    return out;
}

// The sink's requests: the objects of its Request messages.
std::vector<uint32_t> requests() {
    std::vector<uint32_t> out;
    for(const WireMessage& m : wire()) {
        if(m.from_sink && !m.hard_reset && m.type == PdMsgRequest && m.objects.size() == 1) out.push_back(m.objects[0]);
    }
    return out;
}

void source_offers(std::initializer_list<uint32_t> objects) {
    const std::vector<uint32_t> list(objects);
    vesk_sim_usb_pd_source_set_capabilities(list.data(), list.size());
}

VeskSimUsbPdContract contract() {
    VeskSimUsbPdContract c{};
    vesk_sim_usb_pd_source_contract(&c);
    return c;
}

// The input current limits written to the charger, in order (mA).
std::vector<uint32_t> input_limits_written() {
    std::vector<VeskSimI2cEvent> events(vesk_sim_i2c_wire(VeskSimI2c1, nullptr, 0));
    vesk_sim_i2c_wire(VeskSimI2c1, events.data(), events.size());
    std::vector<uint32_t> out;
    std::vector<uint8_t> bytes;
    auto flush = [&] {
        if(bytes.size() == 3 && bytes[0] == BQ25798_REG06_INPUT_CURRENT_LIMIT)
            out.push_back((bytes[1] << 8 | bytes[2]) * 10u);
        bytes.clear();
    };
    for(const VeskSimI2cEvent& e : events) {
        if(e.kind == VeskSimI2cEventAddress) flush();
        if(e.kind == VeskSimI2cEventWrite) bytes.push_back(e.byte);
    }
    flush();
    return out;
}

// The source's capabilities offered to nobody: three attempts, each repeated twice.
std::string unheard_capabilities() {
    std::string out;
    for(int i = 0; i < 9; i++) out += "S:D1- ";
    return out;
}

// ---- the pure parts ----

struct ObjectCase {
    const char* name;
    uint32_t object;
    bool kept;
    PowerPdCapability cap; // at position 3
};

const ObjectCase kObjects[] = {
    {"Fixed5V3AWithFlags", kFixed5V3A, true, {5000, 5000, 3000, 3, true}},
    {"Fixed9V2A", kFixed9V2A, true, {9000, 9000, 2000, 3, true}},
    {"Pps3V3To11V3A", kPps3V3To11V3A, true, {3300, 11000, 3000, 3, false}},
    {"Fixed5AStoredAs3A", 0x000191F4, true, {5000, 5000, 3000, 3, true}},
    {"Pps5AStoredAs3A", 0xC0DC2164, true, {3300, 11000, 3000, 3, false}},
    {"BatterySupplySkipped", 0x4B21912C, false, {}},
    {"VariableSupplySkipped", 0x8B21912C, false, {}},
    {"OtherAugmentedSkipped", 0xD0DC213C, false, {}},
};

class PdObject : public testing::TestWithParam<ObjectCase> {};

TEST_P(PdObject, ParsesToACapability) {
    const ObjectCase& c = GetParam();
    vesk::sim::World world;
    PowerPdCapability cap{};
    bool kept = !c.kept;
    ASSERT_TRUE(world.run_in_task(10, [&] { kept = pd_parse_power_data_object(c.object, 3, &cap); }));
    ASSERT_EQ(kept, c.kept);
    if(!kept) return;
    EXPECT_EQ(cap.voltage_min, c.cap.voltage_min);
    EXPECT_EQ(cap.voltage_max, c.cap.voltage_max);
    EXPECT_EQ(cap.current_max, c.cap.current_max);
    EXPECT_EQ(cap.pdo_id, 3);
    EXPECT_EQ(cap.is_fixed, c.cap.is_fixed);
}

INSTANTIATE_TEST_SUITE_P(Cases, PdObject, testing::ValuesIn(kObjects), RowName());

struct ChoiceCase {
    const char* name;
    std::vector<uint32_t> objects;
    uint32_t voltage_mv;
    uint32_t current_ma;
    uint8_t position; // 0: no request
    uint32_t request; // the request data object
};

// Request objects: position (31:28), USB communications capable (25), no USB suspend (24);
// fixed: operating and maximum current in 10 mA (19:10, 9:0); PPS: voltage in 20 mV (20:9),
// current in 50 mA (6:0).
constexpr uint32_t request_fixed(uint32_t position, uint32_t current_ma) {
    return position << 28 | 3u << 24 | (current_ma / 10) << 10 | current_ma / 10;
}
constexpr uint32_t request_pps(uint32_t position, uint32_t voltage_mv, uint32_t current_ma) {
    return position << 28 | 3u << 24 | (voltage_mv / 20) << 9 | current_ma / 50;
}

const ChoiceCase kChoices[] = {
    {"FixedBeforePps", {kFixed5V3A, kFixed9V2A, kPps3V3To11V3A}, 9000, 0, 2, request_fixed(2, 2000)},
    {"PpsWithout9VFixed", {kFixed5V3A, kPps3V3To11V3A}, 9000, 0, 2, request_pps(2, 9000, 3000)},
    {"LastMatchingFixed", {kFixed5V3A, kFixed9V2A, kFixed9V3A}, 9000, 0, 3, request_fixed(3, 3000)},
    {"FixedTooWeakThenPps", {kFixed5V3A, kFixed9V2A, kPps3V3To11V3A}, 9000, 2500, 3, request_pps(3, 9000, 2500)},
    {"GivenCurrent", {kFixed5V3A, kFixed9V3A}, 9000, 1500, 2, request_fixed(2, 1500)},
    {"FiveVolts", {kFixed5V3A, kFixed9V2A, kPps3V3To11V3A}, 5000, 0, 1, request_fixed(1, 3000)},
    {"NothingAt9V", {kFixed5V3A, 0xC0B42164 /* PPS 3.3-9 V */}, 9500, 0, 0, 0},
    {"NothingStrongEnough", {kFixed5V3A, kFixed9V2A}, 9000, 2500, 0, 0},
};

class PdChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(PdChoice, TakesTheObjectAndEncodesTheRequest) {
    const ChoiceCase& c = GetParam();
    vesk::sim::World world;
    uint8_t position = 0xFF;
    uint32_t request = 0;
    ASSERT_TRUE(world.run_in_task(10, [&] {
        PowerUsbPdCapability caps{};
        for(size_t i = 0; i < c.objects.size(); i++) {
            if(pd_parse_power_data_object(c.objects[i], static_cast<uint8_t>(i + 1), &caps.cap[caps.cap_number])) {
                caps.cap_number++;
            }
        }
        const PowerPdCapability* chosen = pd_choose_capability(&caps, c.voltage_mv, c.current_ma);
        position = chosen != nullptr ? chosen->pdo_id : 0;
        if(chosen != nullptr) request = pd_request_object(chosen, c.voltage_mv, c.current_ma);
    }));
    EXPECT_EQ(position, c.position);
    EXPECT_EQ(request, c.request);
}

INSTANTIATE_TEST_SUITE_P(Cases, PdChoice, testing::ValuesIn(kChoices), RowName());

// ---- on the wire ----

// The default board: a charging battery, the source on CC1 at 3 A with 5 V, 9 V and a PPS
// range. Negotiation starts at the first update (past pre-charge).
TEST(UsbPd, ContractUpTo9VOnTheWire) {
    PowerWorld board;
    board.boot();
    board.run_ms(2000);
    EXPECT_EQ(trace(wire()), "K:HR S:D1 K:D2 S:C3 S:C6 K:D2 S:C3 S:C6 ") << board.log();
    EXPECT_EQ(requests(), (std::vector<uint32_t>{request_fixed(1, 3000), request_fixed(2, 2000)}));
    // Every message of either side was acknowledged, with its own id.
    const std::vector<WireMessage> all = wire(true);
    for(size_t i = 1; i < all.size(); i++) {
        if(all[i - 1].hard_reset || all[i - 1].type == PdMsgGoodCrc) continue;
        ASSERT_LT(i, all.size());
        EXPECT_EQ(all[i].type, PdMsgGoodCrc) << i;
        EXPECT_EQ(all[i].from_sink, !all[i - 1].from_sink) << i;
        EXPECT_EQ(all[i].msg_id, all[i - 1].msg_id) << i;
    }
    EXPECT_EQ(contract().voltage_mv, 9000u);
    EXPECT_EQ(contract().position, 2);

    // The passive 5 V at the Type-C current, the 5 V contract, then 9 V.
    EXPECT_EQ(input_limits_written(), (std::vector<uint32_t>{500, 3000, 3000, 2000}));
    for(const char* line :
        {"USB PD Mode: 5.000V 3.000A", "PD Capabilities: 3 (default 3.000A)", "[1] fixed 5.000V 3.000A",
         "[2] fixed 9.000V 2.000A", "[3] PPS 3.300-11.000V 3.000A", "USB PD Mode: 9.000V 2.000A"}) {
        EXPECT_TRUE(board.logged(level_line("I", "Power", line))) << line;
    }
    EXPECT_TRUE(board.logged(level_line("D", "UsbPD", "Request fixed cap 2")));
    const PowerPdInfo pd = board.pd_info();
    EXPECT_EQ(pd.voltage_set, 9000u);
    EXPECT_EQ(pd.current_max, 2000u);
    EXPECT_EQ(pd.cap_id, 2);
    EXPECT_EQ(pd.cc_line, 1);
    EXPECT_EQ(pd.cap_number, 3);
    EXPECT_EQ(pd.passive_mode_current, 3000u);
    EXPECT_EQ(pd.cap[2].voltage_max, 11000u);
    EXPECT_FALSE(pd.cap[2].is_fixed);
    EXPECT_EQ(vesk_sim_ucpd_violations(), 0u);
    // The charger sees the source's new voltage.
    board.run_ms(1000);
    EXPECT_EQ(board.info().voltage_usb, 9000.0f);
}

// Without a 9 V fixed object the sink takes 9 V from the PPS range and repeats the request
// every 10 s; the repeated PS_RDY reports nothing new, and the source never times out.
TEST(UsbPd, PpsContractKeptAliveEvery10Seconds) {
    PowerWorld board;
    source_offers({kFixed5V3A, kPps3V3To11V3A});
    board.boot();
    board.run_ms(62000);
    const std::vector<uint32_t> sent = requests();
    ASSERT_GE(sent.size(), 7u) << trace(wire()) << board.log();
    EXPECT_EQ(sent[0], request_fixed(1, 3000));
    for(size_t i = 1; i < sent.size(); i++) EXPECT_EQ(sent[i], request_pps(2, 9000, 3000)) << i;
    std::vector<double> at;
    for(const WireMessage& m : wire()) {
        if(m.from_sink && m.type == PdMsgRequest && m.objects[0] == request_pps(2, 9000, 3000)) at.push_back(m.at_ms);
    }
    for(size_t i = 1; i < at.size(); i++) {
        EXPECT_NEAR(at[i] - at[i - 1], 10000.0, 5.0) << i;
    }
    EXPECT_EQ(board.count_in_log("USB PD Mode: 9.000V 3.000A"), 1u);
    EXPECT_TRUE(board.logged(level_line("D", "UsbPD", "Request PPS cap 2")));
    EXPECT_EQ(vesk_sim_usb_pd_source_pps_timeouts(), 0u);
    EXPECT_TRUE(contract().pps);
    EXPECT_EQ(contract().voltage_mv, 9000u);
}

struct HardResetCase {
    const char* name;
    uint8_t level;   // the source's Type-C level
    int hard_resets; // in a row, without a line change
    bool passive;
    uint32_t current_ma; // the Type-C current of the level
};

const HardResetCase kHardResets[] = {
    {"TwoAreNotEnough", 3, 2, false, 3000},
    {"ThirdFallsBackAt3A", 3, 3, true, 3000},
    {"ThirdFallsBackAt1A5", 2, 3, true, 1500},
    {"ThirdFallsBackAtDefaultUsb", 1, 3, true, 500},
};

class PdHardReset : public testing::TestWithParam<HardResetCase> {};

TEST_P(PdHardReset, PassiveModeAfterTheThird) {
    const HardResetCase& c = GetParam();
    PowerWorld board;
    vesk_sim_usb_pd_source_attach(1, c.level);
    board.boot();
    board.run_ms(2000);
    ASSERT_EQ(contract().voltage_mv, 9000u) << trace(wire());
    vesk_sim_usb_pd_clear_wire();
    for(int i = 0; i < c.hard_resets; i++) {
        vesk_sim_usb_pd_source_hard_reset();
        board.run_ms(20);
    }
    board.run_ms(2000);
    EXPECT_EQ(board.count_in_log(level_line("W", "UsbPD", "HRST")), static_cast<size_t>(c.hard_resets));
    EXPECT_EQ(board.logged(level_line("W", "UsbPD", "Fallback to passive mode")), c.passive);
    const PowerPdInfo pd = board.pd_info();
    const std::vector<uint32_t> limits = input_limits_written();
    if(c.passive) {
        // The receiver is off: the source's capabilities go unheard and unanswered.
        EXPECT_EQ(trace(wire()), "S:HR S:HR S:HR " + unheard_capabilities());
        EXPECT_EQ(pd.cap_number, 0);
        EXPECT_EQ(pd.voltage_set, 5000u);
        EXPECT_EQ(pd.passive_mode_current, c.current_ma);
        EXPECT_EQ(pd.current_max, c.current_ma);
        EXPECT_EQ(limits.back(), c.current_ma);
        EXPECT_EQ(contract().voltage_mv, 5000u);
    } else {
        EXPECT_EQ(trace(wire()), "S:HR S:HR S:D1 K:D2 S:C3 S:C6 K:D2 S:C3 S:C6 ");
        EXPECT_EQ(contract().voltage_mv, 9000u);
        EXPECT_EQ(pd.voltage_set, 9000u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PdHardReset, testing::ValuesIn(kHardResets), RowName());

struct AnswerCase {
    const char* name;
    uint8_t revision; // of the source's headers
    uint8_t asked;    // the control message the source sends
    std::string answer;
    const char* warning;
};

const AnswerCase kAnswers[] = {
    {"GetSinkCap", 2, PdMsgGetSinkCaps, "K:D4 ", nullptr},
    {"SoftResetUnderRevision3", 2, PdMsgSoftReset, "K:C16 ", "Unsupported control msg 13"},
    {"SoftResetUnderRevision2", 1, PdMsgSoftReset, "K:C4 ", "Unsupported control msg 13"},
    {"GetSourceCapUnderRevision3", 2, PdMsgGetSourceCap, "K:C16 ", "Unsupported control msg 7"},
};

class PdAnswer : public testing::TestWithParam<AnswerCase> {};

TEST_P(PdAnswer, ControlMessagesAfterTheContract) {
    const AnswerCase& c = GetParam();
    PowerWorld board;
    vesk_sim_usb_pd_source_set_revision(c.revision);
    board.boot();
    board.run_ms(2000);
    vesk_sim_usb_pd_clear_wire();
    vesk_sim_usb_pd_source_send_control(c.asked);
    board.run_ms(100);
    EXPECT_EQ(trace(wire()), "S:C" + std::to_string(c.asked) + " " + c.answer);
    const std::vector<WireMessage> sent = wire();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].revision, c.revision);
    if(c.asked == PdMsgGetSinkCaps) {
        EXPECT_EQ(sent[1].objects, (std::vector<uint32_t>{0x0401912C, 0x0402D12C}));
    }
    if(c.warning != nullptr) {
        EXPECT_TRUE(board.logged(level_line("W", "UsbPD", c.warning)));
    }
    // The contract stands.
    EXPECT_EQ(contract().voltage_mv, 9000u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PdAnswer, testing::ValuesIn(kAnswers), RowName());

// A level on both lines is no line: no negotiation, the USB default current.
TEST(UsbPd, BothLinesShowingALevelCountAsNoLine) {
    PowerWorld board;
    vesk_sim_usb_pd_source_attach(3, 3); // offers its capabilities after 150 ms
    board.boot();
    board.run_ms(3000);
    EXPECT_EQ(trace(wire()), unheard_capabilities());
    EXPECT_TRUE(board.logged(level_line("I", "Power", "USB PD Mode: 5.000V 0.500A")));
    const PowerPdInfo pd = board.pd_info();
    EXPECT_EQ(pd.cc_line, 0);
    EXPECT_EQ(pd.passive_mode_current, 500u);
    EXPECT_EQ(input_limits_written().back(), 500u);
}

// Unplugged at the next poll of the lines; plugged in again the other way round, the source
// offers its capabilities and the contract is made on CC2.
TEST(UsbPd, DetachAndAttachOnTheOtherLine) {
    PowerWorld board;
    board.boot();
    board.run_ms(2000);
    vesk_sim_usb_pd_source_detach();
    board.run_ms(1000);
    EXPECT_TRUE(board.logged(level_line("D", "UsbPD", "CC change line:0 level:0")));
    EXPECT_EQ(board.pd_info().cc_line, 0);
    EXPECT_EQ(board.pd_info().voltage_set, 5000u);
    EXPECT_EQ(board.pd_info().current_max, 500u);
    const std::vector<PowerEventType> types = board.event_types();
    EXPECT_NE(std::find(types.begin(), types.end(), PowerEventUsbConnectionStateUpdate), types.end());
    vesk_sim_usb_pd_clear_wire();

    vesk_sim_usb_pd_source_attach(2, 2);
    board.run_ms(2000);
    EXPECT_TRUE(board.logged(level_line("D", "UsbPD", "CC change line:2 level:2")));
    EXPECT_EQ(trace(wire()), "S:D1 K:D2 S:C3 S:C6 K:D2 S:C3 S:C6 ");
    const PowerPdInfo pd = board.pd_info();
    EXPECT_EQ(pd.cc_line, 2);
    EXPECT_EQ(pd.voltage_set, 9000u);
    EXPECT_EQ(pd.passive_mode_current, 1500u);
}

struct RefusalCase {
    const char* name;
    VeskSimUsbPdPolicy policy;
    std::string wire;
};

const RefusalCase kRefusals[] = {
    // Reject is among the control messages the sink refuses.
    {"Rejected", VeskSimUsbPdReject, "K:HR S:D1 K:D2 S:C4 K:C16 "},
    {"NeverAnswered", VeskSimUsbPdIgnore, "K:HR S:D1 K:D2 "},
};

class PdRefusal : public testing::TestWithParam<RefusalCase> {};

// No contract: the sink stays at the Type-C current it reported on attach.
TEST_P(PdRefusal, StaysAtTheTypeCCurrent) {
    PowerWorld board;
    vesk_sim_usb_pd_source_set_policy(GetParam().policy);
    board.boot();
    board.run_ms(5000);
    EXPECT_EQ(trace(wire()), GetParam().wire);
    EXPECT_EQ(board.count_in_log("USB PD Mode:"), 1u);
    EXPECT_EQ(board.pd_info().voltage_set, 5000u);
    EXPECT_EQ(board.pd_info().cap_id, 0);
    EXPECT_EQ(input_limits_written().back(), 3000u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PdRefusal, testing::ValuesIn(kRefusals), RowName());

// A message with a bad CRC is reported and left unacknowledged; the source repeats it.
TEST(UsbPd, ReceptionErrorIsRepeatedByTheSource) {
    PowerWorld board;
    vesk_sim_usb_pd_source_corrupt_next();
    board.boot();
    board.run_ms(2000);
    EXPECT_TRUE(board.logged(level_line("W", "UsbPD", "Rx error")));
    EXPECT_EQ(trace(wire()), "K:HR S:D1- S:D1 K:D2 S:C3 S:C6 K:D2 S:C3 S:C6 ");
    EXPECT_EQ(contract().voltage_mv, 9000u);
}

// The source drops a PPS contract whose requests it no longer hears: a hard reset after 15 s.
TEST(UsbPd, PpsContractWithoutRequestsEndsInAHardReset) {
    PowerWorld board;
    source_offers({kFixed5V3A, kPps3V3To11V3A});
    board.boot();
    board.run_ms(2000);
    ASSERT_TRUE(contract().pps);
    vesk_sim_usb_pd_source_set_goodcrc(false);
    board.run_ms(16000);
    EXPECT_EQ(vesk_sim_usb_pd_source_pps_timeouts(), 1u);
    EXPECT_TRUE(board.logged(level_line("W", "UsbPD", "HRST")));
}

} // namespace
