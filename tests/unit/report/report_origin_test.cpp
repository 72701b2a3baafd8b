// Whether an entry is the daemon's, by journald's own fields: a table of
// named entries, each with the one reason it is or is not counted.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "case_name.h"
#include "report/report_origin.h"

namespace {

// Runs each row's six journald fields through origin_of and compares the result with the verdict
// the row expects. The test fixes the one setting that is not in the table, user id 998 as an
// admitted daemon user, so a row differs from its neighbours only in its fields. An absent field
// reaches origin_of as an empty view. The views borrow the row's strings, so nothing is copied on
// the way.
struct origin_case {
    const char* name;
    // All six have the same type and are filled by position, so two swapped values still compile
    // and the row quietly tests something else.
    std::optional<std::string> uid, unit, process, transport, machine_id, host;
    // Compared exactly: an entry refused for the wrong reason fails as much as one wrongly
    // accepted.
    origin_verdict verdict;
};

std::string_view view(const std::optional<std::string>& field)
{
    // A default view has length zero, so origin_of cannot tell an absent field from an empty one.
    return field ? std::string_view(*field) : std::string_view();
}

class origins : public ::testing::TestWithParam<origin_case> {};

TEST_P(origins, Verdict)
{
    const origin_case& c = GetParam();
    daemon_users users;
    // Fills slot 0 and leaves count at 1. The uid "998" row depends on it, while "1000" with the
    // same unit and process must stay other_user.
    users.uids[users.count++] = 998;  // as --daemon-user=998
    entry_origin origin{view(c.uid), view(c.unit), view(c.process), view(c.transport),
                        view(c.machine_id), view(c.host)};
    EXPECT_EQ(origin_of(origin, users), c.verdict);
}

// 32 lower-case hex digits; ID.substr(1) below leaves 31, which must be refused.
const std::string ID = "0123456789abcdef0123456789abcdef";
constexpr auto NONE = std::nullopt;
using v = origin_verdict;

// For root, the unit or the process name is enough: "qw" under quillward.service passes, and so
// does quillward in session-3.scope. With neither matching, one missing field does not excuse the
// other, but both missing is accepted. The uid outranks the program: 65534 with logger is
// other_user, not other_program. The limits are missed by one: 4294967296 is 2^32, and 65 bytes of
// host name is one over Linux's 64.
INSTANTIATE_TEST_SUITE_P(
    report, origins,
    ::testing::Values(
        origin_case{"under_the_unit", "0", "quillward.service", "quillward", "journal", ID, "dev1", v::daemon},
        // Run by hand as root: no unit of its own, its process name.
        origin_case{"by_hand", "0", "session-3.scope", "quillward", "journal", ID, "dev1", v::daemon},
        origin_case{"under_the_unit_renamed", "0", "quillward.service", "qw", "journal", ID, "dev1",
                    v::daemon},
        origin_case{"without_a_host_name", "0", "quillward.service", "quillward", "journal", ID, NONE,
                    v::daemon},
        origin_case{"as_the_daemon_user", "998", "quillward.service", "quillward", "journal", ID, "d",
                    v::daemon},
        // What any user may write: logger --journald.
        origin_case{"nobody_with_logger", "65534", "session-3.scope", "logger", "journal", ID, "dev1",
                    v::other_user},
        origin_case{"a_user_naming_a_process_quillward", "1000", "user@1000.service", "quillward",
                    "journal", ID, "dev1", v::other_user},
        origin_case{"a_user_under_a_unit_of_that_name", "1000", "quillward.service", "quillward",
                    "journal", ID, "dev1", v::other_user},
        origin_case{"root_with_logger", "0", "session-3.scope", "logger", "journal", ID, "dev1",
                    v::other_program},
        origin_case{"root_with_a_unit_and_no_name", "0", "cron.service", NONE, "journal", ID, "dev1",
                    v::other_program},
        origin_case{"root_with_a_name_and_no_unit", "0", NONE, "logger", "journal", ID, "dev1",
                    v::other_program},
        // The writer had ended when journald read its process: only its ids.
        origin_case{"root_whose_process_had_ended", "0", NONE, NONE, "journal", ID, "dev1", v::daemon},
        origin_case{"another_user_whose_process_had_ended", "1000", NONE, NONE, "journal", ID, "dev1",
                    v::other_user},
        origin_case{"through_syslog", "0", "quillward.service", "quillward", "syslog", ID, "dev1",
                    v::other_transport},
        origin_case{"through_stdout", "0", "quillward.service", "quillward", "stdout", ID, "dev1",
                    v::other_transport},
        // Not what journald writes: a file made by hand.
        origin_case{"no_uid", NONE, "quillward.service", "quillward", "journal", ID, "dev1", v::not_journald},
        origin_case{"uid_with_a_sign", "+0", "quillward.service", "quillward", "journal", ID, "d",
                    v::not_journald},
        origin_case{"uid_with_a_leading_zero", "00", "quillward.service", "quillward", "journal", ID, "d",
                    v::not_journald},
        origin_case{"uid_beyond_32_bits", "4294967296", "quillward.service", "quillward", "journal", ID,
                    "d", v::not_journald},
        origin_case{"no_transport", "0", "quillward.service", "quillward", NONE, ID, "dev1",
                    v::not_journald},
        origin_case{"no_machine_id", "0", "quillward.service", "quillward", "journal", NONE, "dev1",
                    v::not_journald},
        origin_case{"machine_id_in_upper_case", "0", "quillward.service", "quillward", "journal",
                    "0123456789ABCDEF0123456789ABCDEF", "dev1", v::not_journald},
        origin_case{"machine_id_too_short", "0", "quillward.service", "quillward", "journal",
                    ID.substr(1), "dev1", v::not_journald},
        origin_case{"host_name_beyond_the_kernels", "0", "quillward.service", "quillward", "journal", ID,
                    std::string(65, 'h'), v::not_journald}),
    case_name());

}  // namespace
