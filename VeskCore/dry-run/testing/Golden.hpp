#pragma once
// Comparison of a produced text with a file under this directory's testing/;
// with VESK_UPDATE_GOLDEN set in the environment the file is rewritten first.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace vesk::testing {

inline void expectGolden(const std::string& name, const std::string& actual) {
    const std::string path = "testing/" + name;
    if (std::getenv("VESK_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << actual;
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(actual, expected.str()) << path;
}

}  // namespace vesk::testing
