// Names parameterised cases after their `name` member, for every table of
// named cases in the unit tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

struct case_name {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& param_info) const
    {
        return param_info.param.name;
    }
};
