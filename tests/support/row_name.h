// Names a parameterised test after its row: each row of a table is a test of
// its own, reported by name.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace testsupport {

// For rows with a `name` field: its letters and digits, the rest as "_", as
// gtest allows in a test's name.
struct RowName {
  template <typename Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    std::string name = info.param.name;
    for (char& c : name)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
  }
};

}  // namespace testsupport
