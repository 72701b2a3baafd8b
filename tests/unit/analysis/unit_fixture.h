// The fixture of the analysis tests: settings, correlation state, remembered
// paths and pending checks back to their start-up state around every test,
// and everything the daemon would log caught in memory.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct captured_report {
    int priority;
    std::string text;
};

struct captured_log {
    std::vector<captured_report> reports;
    std::vector<std::string> debug_lines;
};

extern captured_log captured;

// Installs the in-memory log sink and resets every piece of process-wide
// analysis state, on entry and on exit.
class analysis_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The texts of the captured reports, in order.
    static std::vector<std::string> report_texts();
};

// The complaint line exactly as the daemon writes it.
std::string complaint(const std::string& comm, const std::string& path, bool created);

void reset_analysis_state();

// Names parameterised cases after their `name` member.
struct case_name {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& param_info) const
    {
        return param_info.param.name;
    }
};
