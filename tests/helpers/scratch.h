// A test with a fresh folder of its own under /tmp, removed after it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

class ScratchTest : public testing::Test {
  protected:
    std::filesystem::path dir;

    void SetUp() override
    {
        char tmpl[] = "/tmp/pembrix-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
};
