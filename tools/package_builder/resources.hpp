// The resources of a package from a host folder: a POSIX ustar archive of its folders and
// files, with the resources manifest ("Manifest" at the archive's top level) that the next
// update's cleanup reads to remove them again.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace package_builder {

// The MD5 digest of the bytes (the manifest's 16-byte file hash).
std::array<uint8_t, 16> md5(const std::vector<uint8_t>& bytes);

// The resources manifest of the folder: a version line, a line per folder (parents before
// their children) and a line per file ("F:<md5>:<size>:<path>"), paths relative to the folder
// with "/", in name order.
std::string resources_manifest(const std::filesystem::path& folder, const std::string& version);

// The archive of the folder: "Manifest" at the top level first, then its folders (each before
// what it holds) and files in name order. The manifest is the folder's own "Manifest" if it has one, else
// resources_manifest. Names longer than the ustar name field use its prefix field; a name
// that does not fit, a file of 8 GiB or more, or anything other than folders and regular
// files throws std::runtime_error naming it.
std::vector<uint8_t> resources_archive(const std::filesystem::path& folder, const std::string& version);

} // namespace package_builder
