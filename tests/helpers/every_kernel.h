// Suites that convert run once for each kernel this CPU can run: the test's
// parameter names the kernel (alone, or first of a tuple), and the fixture
// makes the library use it for the test's length.
#pragma once

#include <pembrix/pembrix.h>

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace pembrix::check {

inline std::vector<std::string> runnable_kernels()
{
    std::vector<std::string> names;
    for (int i = 0; const char *name = pembrix_kernel_at(i); ++i)
        names.emplace_back(name);
    return names;
}

inline const std::string &kernel_of(const std::string &param)
{
    return param;
}

template <class T>
const std::string &kernel_of(const std::tuple<std::string, T> &param)
{
    return std::get<0>(param);
}

template <class Param = std::string>
class EveryKernel : public testing::TestWithParam<Param> {
  protected:
    void SetUp() override
    {
        const std::string &name = kernel_of(this->GetParam());
        ASSERT_EQ(pembrix_use_kernel(name.c_str()), 0) << name;
        ASSERT_EQ(pembrix_kernel(), name);
    }
    void TearDown() override { pembrix_use_kernel(nullptr); }
};

// Test names end in the kernel's.
inline std::string kernel_name(const testing::TestParamInfo<std::string> &info)
{
    return info.param;
}

} // namespace pembrix::check
