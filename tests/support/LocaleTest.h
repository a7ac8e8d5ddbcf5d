// A test fixture that runs each case under the locale named by its parameter, as the window
// toolkit leaves the process after start (a comma as decimal separator, Turkish case rules, ...).
// A locale that is not installed skips the case.
#pragma once

#include <cctype>
#include <clocale>
#include <gtest/gtest.h>
#include <string>

namespace sonvexa::test
{

class TLocaleTest : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        Previous = std::setlocale(LC_ALL, nullptr);
        if (std::setlocale(LC_ALL, GetParam()) == nullptr)
            GTEST_SKIP() << "locale " << GetParam() << " not installed";
    }
    void TearDown() override { std::setlocale(LC_ALL, Previous.c_str()); }

private:
    std::string Previous;
};

// "de_DE.UTF-8" -> "de_DE_UTF_8", a name gtest accepts.
inline std::string LocaleName(const ::testing::TestParamInfo<const char*>& info)
{
    std::string name = info.param;
    for (char& c : name)
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

} // namespace sonvexa::test
