// What `fsck.fat -n` reports about a volume a power cut left behind, split into what the safe
// order of FAT updates leaves when the power goes between two writes (clusters no file uses, a
// stale free count, two FATs that differ where the first is the newer, a file whose chain is
// longer than its size) and damage: everything else.
#pragma once

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace fat_host {

struct FsckFindings {
    std::string damage;      // the lines that tell of damage; empty: none
    bool lost_space = false; // unused clusters or a stale free count
};

// `image`: the path fsck.fat was given (its summary line starts with it).
inline FsckFindings classify_fsck(const std::string& output, const std::string& image) {
    const char* harmless[] = {"fsck.fat ",
                              "Free cluster summary wrong",
                              "  Auto-correcting.",
                              "Reclaimed ",
                              "FATs differ but appear to be intact.",
                              "  Using first FAT.",
                              "Leaving filesystem unchanged.",
                              image.c_str()};
    std::vector<std::string> lines;
    for(size_t from = 0, end; (end = output.find('\n', from)) != std::string::npos; from = end + 1)
        lines.push_back(output.substr(from, end - from));
    FsckFindings findings;
    for(size_t i = 0; i < lines.size(); i++) {
        const std::string& line = lines[i];
        // A file whose entry was cut short before its chain: surplus clusters, nothing lost.
        if(i + 2 < lines.size() && lines[i + 1].find("cluster chain length is > ") != std::string::npos &&
           lines[i + 2].rfind("  Truncating file to", 0) == 0) {
            findings.lost_space = true;
            i += 2;
            continue;
        }
        if(line.empty()) continue;
        if(std::none_of(std::begin(harmless), std::end(harmless),
                        [&](const char* p) { return line.rfind(p, 0) == 0; })) {
            findings.damage += line + "\n";
        } else if(line.rfind("Free cluster", 0) == 0 || line.rfind("Reclaimed", 0) == 0) {
            findings.lost_space = true;
        }
    }
    return findings;
}

} // namespace fat_host
