/*
 * Serves one build record fixed at compile time; each getter takes a record pointer and reads the
 * built-in one when given null.
 */
#include "version.h"

#include <version/version_build.h>

namespace {

constexpr Version kVersion = {
    0xBE40,
    1,
    1,
    VERSION_GIT_HASH,
    VERSION_GIT_BRANCH,
    VERSION_BUILD_DATE,
    "unknown (RAM)",
    VERSION_BOARD_TARGET,
    false,
    "Official",
    VERSION_GIT_ORIGIN,
};

// A null pointer selects the built-in record, so callers can query without fetching it first.
const Version& record(const Version* v) {
    return v ? *v : kVersion;
}

} // namespace

extern "C" {

const Version* version_get(void) {
    return &kVersion;
}

const char* version_get_githash(const Version* v) {
    return record(v).git_hash;
}

const char* version_get_gitbranch(const Version* v) {
    return record(v).git_branch;
}

const char* version_get_gitbranchnum(const Version* v) {
    (void)v;
    // Returns "0" whatever record is passed.
    return "0";
}

const char* version_get_builddate(const Version* v) {
    return record(v).build_date;
}

const char* version_get_version(const Version* v) {
    return record(v).version;
}

uint8_t version_get_target(const Version* v) {
    return record(v).target;
}

bool version_get_dirty_flag(const Version* v) {
    return record(v).build_is_dirty;
}

} // extern "C"
