// Test support: rows of parameterised test tables print and name themselves by their `name`.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace vesk::test {

// Rows of the test tables print by their name in test listings (bring it into the test
// file's namespace with `using vesk::test::PrintTo;`).
template <typename Case>
requires requires(const Case& row) {
    row.name;
}
void PrintTo(const Case& row, std::ostream* out) {
    *out << row.name;
}

// Test names of table rows: the row's name.
struct RowName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        return info.param.name;
    }
};

} // namespace vesk::test
