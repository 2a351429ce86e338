// What image code needs to run natively inside a libFuzzer target: a failed check aborts
// (the fuzzer reports it), log lines are formatted and dropped, delays return at once, and
// the storage API is an in-memory file tree whose every creation is recorded, so a target can
// check where the code under test wrote.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <storage.h>

namespace fuzz {

// Empties the tree and gives it the folders "/ext" and "/bkp".
void reset_storage();
void put_file(const std::string& path, const std::vector<uint8_t>& bytes);
void put_folder(const std::string& path);
bool has_file(const std::string& path);
// Every path a file or folder was created at since the reset, and every path removed.
const std::set<std::string>& created_paths();
const std::set<std::string>& removed_paths();
// The one storage handle the API hands to the code under test.
Storage* storage();

// Whether `path` lies inside `folder` ("/ext") and is not the folder itself: after the
// folder, no ".." component and at least one other than "" and "." (both separators count).
bool strictly_inside(const std::string& path, const std::string& folder);

} // namespace fuzz
