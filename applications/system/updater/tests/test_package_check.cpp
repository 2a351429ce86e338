// The package builder's check against the device: for each kind of package, `--check` on the
// card and an update run on the same card reach the same verdict (and, on a failure, the same
// error text and code).
#include <filesystem>
#include <fstream>
#include <string>

#include "updater_world.hpp"

namespace updater_test {
namespace {

// device_accepts is the verdict expected from the update run. An empty edit leaves the built
// package as it is.
struct CheckCase {
    const char* name;
    Package package;
    std::function<void(const std::string& folder)> edit;
    bool device_accepts;
};

// Makes the test runner show the case name instead of the bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

// A failing command marks the test as failed but does not stop it, and its output is returned
// either way.
std::string run_ok(const std::string& command) {
    const storage_test::CommandResult result = storage_test::run_command(command);
    EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
    return result.output;
}

// Replaces the package's resources archive with one made by `command`, run in a scratch folder
// that holds `tree/` and writes ../res.tar.
std::function<void(const std::string&)> archive(const std::string& command) {
    // The command is captured by value, so the returned function can outlive its argument. The
    // scratch tree holds one folder with one file, so archiving `dir` gives a folder entry and a
    // file entry.
    return [command](const std::string& folder) {
        const std::string scratch = folder + "/../../../scratch";
        std::filesystem::create_directories(scratch + "/tree/dir");
        std::ofstream(scratch + "/tree/dir/f.txt") << "a resource file\n";
        run_ok("cd " + scratch + "/tree && " + command);
        std::filesystem::copy_file(scratch + "/res.tar", folder + "/resources.bin",
                                   std::filesystem::copy_options::overwrite_existing);
    };
}

// Builds a python3 command that writes ../res.tar in GNU format. Entries that are not regular
// files get size 0. The body sits inside shell double quotes, so it may use only single quotes.
std::string python_tar(const std::string& body) {
    return "python3 -c \"import tarfile, io\nt=tarfile.open('../res.tar','w',format=tarfile.GNU_FORMAT)\n"
           "def add(n, data=b'x', kind=tarfile.REGTYPE):\n"
           "    i=tarfile.TarInfo(n); i.type=kind; i.size=len(data) if kind==tarfile.REGTYPE else 0\n"
           "    t.addfile(i, io.BytesIO(data))\n" +
           body + "\nt.close()\"";
}

// Only the first match is replaced. A missing match fails the test and returns from this helper
// only.
void edit_text(const std::string& file, const std::string& from, const std::string& to) {
    std::string text = storage_test::read_host_file(file);
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// A 3000-byte element at the start of the flash, used by every case.
const Element kFirst{kFlashBase, element_bytes(3000, 1)};

const CheckCase kCases[] = {
    {"sound package", {{kFirst}, "", false, false, true}, {}, true},
    {"gzip compressed archive", {{kFirst}, "", false, false, true}, archive("tar -czf ../res.tar dir"), false},
    {"truncated archive",
     {{kFirst}, "", false, false, true},
     [](const std::string& folder) {
         // The archive is built whole and then cut to 700 bytes, which is not a whole number of
         // 512-byte tar blocks.
         archive("tar --format=gnu -cf ../res.tar dir")(folder);
         std::filesystem::resize_file(folder + "/resources.bin", 700);
     },
     false},
    {"parent folder in a name", {{kFirst}, "", false, false, true}, archive(python_tar("add('../up.txt')")), false},
    {"long name record",
     {{kFirst}, "", false, false, true},
     archive(python_tar("add('" + std::string(120, 'n') + "')")),
     false},
    {"file without its folder entry",
     {{kFirst}, "", false, false, true},
     archive("tar --format=gnu --no-recursion -cf ../res.tar dir/f.txt"),
     false},
    {"regular entry ending in a slash",
     {{kFirst}, "", false, false, true},
     archive(python_tar("add('old/', b'')\nadd('old/f.txt')")),
     true},
    {"DFU path through a ./ folder",
     {{kFirst}},
     [](const std::string& folder) {
         edit_text(folder + "/manifest.json", "\"updater_dfu\": \"firmware.dfu\"",
                   "\"updater_dfu\": \"./firmware.dfu\"");
     },
     false},
    {"overlapping elements", {{kFirst, {kFlashBase, element_bytes(100, 2)}}}, {}, false},
    {"manifest with a byte-order mark",
     {{kFirst}},
     [](const std::string& folder) { edit_text(folder + "/manifest.json", "{", "\xEF\xBB\xBF{"); },
     true},
    {"element below the flash", {{{kFlashBase - kPage, element_bytes(100, 3)}, kFirst}}, {}, true},
    {"element past the flash", {{kFirst, {kFlashBase + 512 * kPage, element_bytes(100, 4)}}}, {}, true},
};

class PackageCheck : public UpdaterWorld, public ::testing::WithParamInterface<CheckCase> {};

// The second argument to install and the edit are applied before both verdicts are taken. The
// builder's check runs first, on the same card the device then updates from.
TEST_P(PackageCheck, AgreesWithTheDevice) {
    const CheckCase& c = GetParam();
    install(c.package, true, c.edit);
    const storage_test::CommandResult checked =
        storage_test::run_command(std::string(PACKAGE_BUILDER_TOOL) + " --check " + card_);
    run_task();
    const std::string device = last().status;
    EXPECT_EQ(!last().failed, c.device_accepts) << device << "\n" << world.log();
    // The device status has a line break before its code, as in "Flash write error\n#[3-50]". The
    // builder prints it on one line, so line breaks become spaces before the output is searched.
    std::string shown = device;
    for(char& ch : shown) ch = ch == '\n' ? ' ' : ch;
    // A refusal must make the builder exit with a nonzero status and print the device's text and
    // code. An accepted package must give status 0 and "package OK".
    if(last().failed) {
        EXPECT_NE(checked.status, 0);
        EXPECT_NE(checked.output.find("the device refuses the package: " + shown + "\n"), std::string::npos)
            << checked.output;
    } else {
        EXPECT_EQ(checked.status, 0) << checked.output;
        EXPECT_NE(checked.output.find("package OK\n"), std::string::npos) << checked.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Packages, PackageCheck, ::testing::ValuesIn(kCases), case_name<CheckCase>);

} // namespace
} // namespace updater_test
