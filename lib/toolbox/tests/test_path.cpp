/*
 * Checks path_concat, path_append and path_extract_dirname inside a simulated image. The table
 * covers joining and taking a path's folder, and a second test feeds the output's own text back as
 * its input. Results are copied into std::string inside the image and compared after run_ms
 * returns.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <vesk/core/vesk_string.h>

#include "path.h"
#include "runtime_boot.hpp"

using namespace vesk::test;

namespace {

struct PathCase {
    const char* path;
    const char* suffix; // null: dirname of `path`
    const char* expected;
};

// Worked examples: " \t/ext//\r\n" joined with "\n /a/b// \t" gives "/ext/a/b", since blanks are
// trimmed and repeated slashes collapse. An empty or all-slash suffix leaves one separator,
// "/ext/". "name", with no slash, is its own folder, while "/ext" gives an empty one.
const PathCase kCases[] = {
    // joining
    {"/ext", "update/", "/ext/update"},
    {"/ext/dir/", "/sub/file ", "/ext/dir/sub/file"},
    {" \t/ext//\r\n", "\n /a/b// \t", "/ext/a/b"},
    {"/ext", "", "/ext/"},
    {"/ext", "///", "/ext/"},
    {"/", "x", "/x"},
    {"", "x", "/x"},
    {"/ext/update/pkg", "firmware.dfu", "/ext/update/pkg/firmware.dfu"},
    {"/ext/update/pkg", "/sub/image.bin", "/ext/update/pkg/sub/image.bin"},
    // folder of a path
    {"/ext/update/f.json", nullptr, "/ext/update"},
    {"/ext/update/", nullptr, "/ext"},
    {" /ext/update/f.json\r\n", nullptr, "/ext/update"},
    {"/ext", nullptr, ""},
    {"name", nullptr, "name"},
    {"", nullptr, ""},
    {"///", nullptr, ""},
};

std::vector<std::string> run_cases() {
    std::vector<std::string> results;
    ImageWorld world([&] {
        start_runtime();
        // One output is reused across all cases and starts non-empty, so each call must replace
        // its contents instead of appending to them.
        VeskString* out = vesk_string_alloc_set_str("old contents");
        for(const PathCase& c : kCases) {
            if(c.suffix) {
                path_concat(c.path, c.suffix, out);
            } else {
                path_extract_dirname(c.path, out);
            }
            results.emplace_back(vesk_string_get_cstr(out));
        }
        vesk_string_free(out);
    });
    world.run_ms(5);
    return results;
}

} // namespace

TEST(Path, JoinsAndSplits) {
    const std::vector<std::string> results = run_cases();
    ASSERT_EQ(results.size(), std::size(kCases));
    for(size_t i = 0; i < results.size(); i++) {
        EXPECT_EQ(results[i], kCases[i].expected)
            << "\"" << kCases[i].path << "\" " << (kCases[i].suffix ? kCases[i].suffix : "(dirname)");
    }
}

// The inputs may be the output's own text (a path made from itself).
TEST(Path, InputsMayAliasTheOutput) {
    std::string appended, concatenated, folder;
    ImageWorld world([&] {
        start_runtime();
        VeskString* path = vesk_string_alloc_set_str("/ext/a/");
        // Appending the path to itself doubles it without the trailing slash: "/ext/a/" with
        // "/ext/a/" gives "/ext/a/ext/a". Each call must read its input before it overwrites the
        // string that input points into.
        path_append(path, vesk_string_get_cstr(path));
        appended = vesk_string_get_cstr(path);
        path_concat(vesk_string_get_cstr(path), "b", path);
        concatenated = vesk_string_get_cstr(path);
        path_extract_dirname(vesk_string_get_cstr(path), path);
        folder = vesk_string_get_cstr(path);
        vesk_string_free(path);
    });
    world.run_ms(5);
    EXPECT_EQ(appended, "/ext/a/ext/a");
    EXPECT_EQ(concatenated, "/ext/a/ext/a/b");
    EXPECT_EQ(folder, "/ext/a/ext/a");
}
