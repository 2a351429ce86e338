/*
 * Boots the simulated image and compares its log with expected text. One test runs the real reset
 * path and service table; the others run the same start-up over tables of stub services, sometimes
 * after planting a boot record in backup SRAM. Ticks are stripped so that logs compare as plain
 * strings. The tests also check the crash report, the reset of a boot record and the build's
 * version record.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <tambrel.h>
#include <vesk.h>
#include <vesk/core/vesk_kernel.h>
#include <vesk/core/vesk_log.h>
#include <vesk_hal.h>
#include <vesk_hal_serial.h>
#include <vesk_hal_version.h>

#include "image_world.hpp"
#include "vesk_sim_backup_sram.h"

using namespace vesk::test;

extern "C" void Reset_Handler(void);

namespace {

// For example, line(kInfo, "Svc", "SvcA up") gives " \033[0;32m[I][Svc] \033[0mSvcA up\r\n".
std::string line(const char* letter_colour, const char* tag, const std::string& message) {
    return std::string(letter_colour) + "[" + tag + "] \033[0m" + message + "\r\n";
}

// The leading space is the one that follows the tick once without_ticks has removed the tick.
const char* const kInfo = " \033[0;32m[I]";
const char* const kDebug = " \033[0;34m[D]";

// This is the banner tambrel_print_version gives for this build: version "unknown (RAM)", branch
// number 0 and no dirty mark.
std::string banner() {
    const Version* v = version_get();
    return line(kInfo, "Tambrel",
                std::string("\r\n\tFirmware version:\tunknown (RAM)\r\n\tBuild date:\t\t") + v->build_date +
                    "\r\n\tGit Commit:\t\t" + v->git_hash + " (0)\r\n\tGit Branch:\t\t" + v->git_branch);
}

// Services that log once and then wait for ever, as real services park in their loops.
int32_t parked_service(void*) {
    VESK_LOG_I("Svc", "%s up", vesk_thread_get_name(vesk_thread_get_current_id()));
    while(true) vesk_delay_tick(1000);
}

// Returns at once, which the crash test expects the kernel to report as a crash naming the thread.
int32_t returning_service(void*) {
    return 0;
}

const TambrelInternalApplication kParkedServices[] = {
    {parked_service, "SvcA", "svc_a", 1024, TambrelInternalApplicationFlagDefault},
    {parked_service, "SvcB", "svc_b", 1024, TambrelInternalApplicationFlagDefault},
    {parked_service, "SvcC", "svc_c", 1024, TambrelInternalApplicationFlagDefault},
};

const TambrelInternalApplication kReturningServices[] = {
    {parked_service, "SvcA", "svc_a", 1024, TambrelInternalApplicationFlagDefault},
    {returning_service, "Quitter", "quitter", 1024, TambrelInternalApplicationFlagDefault},
};

// This is the thread context for init_with_table. Each test keeps its Table static so that it
// outlives the boot.
struct Table {
    const TambrelInternalApplication* services;
    size_t count;
};

// A boot-mode record as a previous run left it in the backup SRAM.
void store_boot_record(uint32_t magic, uint32_t flags, uint8_t boot_mode) {
    // Writes four words at the start of backup SRAM: magic, 1, flags and boot mode. It runs before
    // the boot so the start-up finds the record.
    const uint32_t words[] = {magic, 1, flags, boot_mode};
    std::memcpy(vesk_sim_backup_sram(), words, sizeof(words));
}

// The start-up of main and "Init", over a service table of the test's own.
int32_t init_with_table(void* context) {
    const Table* table = static_cast<const Table*>(context);
    vesk_hal_init();
    // Logging is configured before the start-up so the banner is already in the captured log.
    vesk_hal_serial_control_set_logging_config(VeskHalSerialIdUsart6, 230400);
    tambrel_init_with_services(table->services, table->count);
    vesk_background();
}

void boot_with_table(const Table* table) {
    vesk_init();
    vesk_hal_init_early();
    // The const_cast only fits the thread's void* context; init_with_table reads the table and
    // never writes it.
    VeskThread* init = vesk_thread_alloc_ex("Init", 4096, init_with_table, const_cast<Table*>(table));
    vesk_thread_set_priority(init, VeskThreadPriorityInit);
    vesk_thread_start(init);
    vesk_run();
}

// Strips the tick from every line so that sequences can be compared as text.
std::string without_ticks(const std::string& log) {
    // Digits are dropped only while line_start is true, and `continue` leaves it true, so a whole
    // tick goes. For example, "57 \033..." becomes " \033...".
    std::string out;
    bool line_start = true;
    for(char c : log) {
        if(line_start && c >= '0' && c <= '9') continue;
        line_start = c == '\n';
        out += c;
    }
    return out;
}

} // namespace

TEST(Startup, ResetBootsToStartupComplete) {
    ImageWorld world([] { Reset_Handler(); });
    world.run_ms(500);
    // The services of the real table log their own start (the storage finds a blank card, so
    // the update run fails at once) between the start-up's lines.
    const std::string head =
        banner() + line(kInfo, "Tambrel", "Boot mode 0") + line(kInfo, "SvcStartup", "Starting 3 services");
    const std::string log = without_ticks(ImageWorld::log());
    // The log must begin with exactly these three lines, and completion is searched for only after
    // them.
    EXPECT_EQ(log.substr(0, head.size()), head);
    EXPECT_NE(log.find(line(kInfo, "Tambrel", "Startup complete"), head.size()), std::string::npos);
    EXPECT_NE(log.find("Backup mount failed"), std::string::npos);
    EXPECT_NE(log.find(line(kInfo, "UpdWorker", "Stage 13, progress 0")), std::string::npos);
    EXPECT_TRUE(vesk_hal_version_do_i_belong_here());
}

// With no stored record the boot mode is 0 and no debug line appears. Each service logs "up" in
// table order, before completion.
TEST(Startup, ServicesAtInfoStartSilentlyBeforeCompletion) {
    static const Table table{kParkedServices, 3};
    ImageWorld world([] { boot_with_table(&table); });
    world.run_ms(200);
    const std::string expected = banner() + line(kInfo, "Tambrel", "Boot mode 0") +
                                 line(kInfo, "SvcStartup", "Starting 3 services") + line(kInfo, "Svc", "SvcA up") +
                                 line(kInfo, "Svc", "SvcB up") + line(kInfo, "Svc", "SvcC up") +
                                 line(kInfo, "Tambrel", "Startup complete");
    EXPECT_EQ(without_ticks(ImageWorld::log()), expected);
}

TEST(Startup, StoredDebugFlagNamesServicesInTableOrder) {
    static const Table table{kParkedServices, 3};
    ImageWorld world([] {
        // A record with magic 0xB00B0005, flag bit 0 and boot mode 1 is honoured: boot mode 1 is
        // logged and debug lines appear.
        store_boot_record(0xB00B0005, 1u << 0, 1);
        boot_with_table(&table);
    });
    world.run_ms(200);
    // Each "Starting service" line is followed at once by that service's own line.
    const std::string expected = banner() + line(kInfo, "Tambrel", "Boot mode 1") +
                                 line(kInfo, "SvcStartup", "Starting 3 services") +
                                 line(kDebug, "SvcStartup", "Starting service SvcA") + line(kInfo, "Svc", "SvcA up") +
                                 line(kDebug, "SvcStartup", "Starting service SvcB") + line(kInfo, "Svc", "SvcB up") +
                                 line(kDebug, "SvcStartup", "Starting service SvcC") + line(kInfo, "Svc", "SvcC up") +
                                 line(kInfo, "Tambrel", "Startup complete");
    EXPECT_EQ(without_ticks(ImageWorld::log()), expected);
}

TEST(Startup, ServiceThatReturnsCrashesNamingIt) {
    static const Table table{kReturningServices, 2};
    ImageWorld world([] { boot_with_table(&table); });
    // The returning service halts the simulation before 200 ms have run.
    EXPECT_EQ(world.run_ms(200), VeskSimStopHalted);
    const std::string log = ImageWorld::log();
    // The crash line follows a CRLF directly, with no tick before its colour code.
    EXPECT_NE(log.find("\r\n\033[0;31m[CRASH][Quitter] Service threads MUST NOT return\r\n"), std::string::npos);
    EXPECT_EQ(log.find("Startup complete"), std::string::npos);
}

// The same record with magic 0xB00B0004 is not honoured: the boot mode is 0, no debug lines
// appear, and the record is rewritten.
TEST(Startup, InvalidBootRecordIsResetToNormal) {
    static const Table table{kParkedServices, 1};
    ImageWorld world([] {
        store_boot_record(0xB00B0004, 1u << 0, 1);
        boot_with_table(&table);
    });
    world.run_ms(200);
    const std::string log = without_ticks(ImageWorld::log());
    EXPECT_NE(log.find(line(kInfo, "Tambrel", "Boot mode 0")), std::string::npos);
    EXPECT_EQ(log.find("Starting service"), std::string::npos);
    uint32_t words[4];
    std::memcpy(words, vesk_sim_backup_sram(), sizeof(words));
    // The rewritten record is magic 0xB00B0005, then 1, flags 0 and boot mode 0.
    EXPECT_EQ(words[0], 0xB00B0005u);
    EXPECT_EQ(words[1], 1u);
    EXPECT_EQ(words[2], 0u);
    EXPECT_EQ(words[3], 0u);
}

TEST(Startup, VersionRecordOfTheBuild) {
    const Version* v = version_get();
    EXPECT_EQ(v->magic, 0xBE40);
    EXPECT_EQ(v->major, 1);
    EXPECT_EQ(v->minor, 1);
    EXPECT_EQ(std::string(v->git_hash).size(), 8u);
    EXPECT_EQ(std::string(v->build_date).size(), 10u);
    EXPECT_STREQ(version_get_version(nullptr), "unknown (RAM)");
    EXPECT_STREQ(version_get_githash(nullptr), v->git_hash);
    EXPECT_STREQ(version_get_gitbranchnum(v), "0");
    EXPECT_FALSE(version_get_dirty_flag(nullptr));
    EXPECT_STREQ(v->firmware_origin, "Official");
    EXPECT_EQ(vesk_hal_version_get_hw_target(), v->target);
    EXPECT_EQ(vesk_hal_version_get_firmware_version(), v);
}
