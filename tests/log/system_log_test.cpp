// send_system_log() must put on /dev/log exactly the datagram that glibc's
// syslog(priority, "%s", text) sends, and leave the message to syslog() when
// it cannot send. Runs as root: the test process takes a mount namespace of
// its own and puts a socket of its own at /dev/log (private_mounts.h); the
// machine's /dev stays untouched.
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/unique_fd.h"
#include "common/system_log.h"
#include "private_mounts.h"

namespace {

class system_log_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(private_mounts(), ""); }

    unique_fd log;
    system_log_sender sender;

    void open_log()
    {
        log = bound_socket("/dev/log");
        ASSERT_TRUE(log.valid());
    }

    void close_log()
    {
        log.reset();
        unlink("/dev/log");
    }

    // The next datagram, or "" when none came within a second.
    std::string next_datagram() { return ::next_datagram(log.get()); }
};

struct log_case {
    const char* name;
    int priority;
    std::string text;
};

TEST_F(system_log_test, same_datagram_as_syslog)
{
    open_log();
    const log_case cases[] = {
        {"complaint", LOG_CRIT,
         "sh: '/data/a b' created without using temporary file (will not complain about this "
         "file again, for a while)\n"},
        {"warning", LOG_WARNING, "watch rule for '/data' removed by the kernel"},
        {"notice", LOG_NOTICE, "watch rule for '/data' installed again"},
        {"error with facility", LOG_ERR | LOG_DAEMON, "AUDIT_SET: Operation not permitted"},
        {"empty", LOG_CRIT, ""},
        {"percent signs and escapes", LOG_CRIT, "100% \\x0A %s %n"},
        {"longer than syslog's stack buffer", LOG_CRIT, std::string(60000, 'x') + "\n"},
    };
    for (const log_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A second may turn between the two; then the timestamps differ and
        // the pair is made again.
        for (int attempt = 0;; ++attempt) {
            syslog(c.priority, "%s", c.text.c_str());
            std::string from_glibc = next_datagram();
            ASSERT_TRUE(send_system_log(sender, c.priority, c.text.c_str()));
            std::string ours = next_datagram();
            ASSERT_FALSE(from_glibc.empty());
            if (ours == from_glibc)
                break;
            ASSERT_LT(attempt, 3) << "glibc: " << from_glibc.substr(0, 200)
                                  << "\nours:  " << ours.substr(0, 200);
        }
    }
    close_log();
}

TEST_F(system_log_test, without_a_log_nothing_is_sent_and_syslog_is_left_to_try)
{
    close_log();
    EXPECT_FALSE(send_system_log(sender, LOG_CRIT, "nobody listens"));
}

TEST_F(system_log_test, a_log_that_went_away_and_came_back_is_reconnected)
{
    open_log();
    ASSERT_TRUE(send_system_log(sender, LOG_CRIT, "first"));
    EXPECT_NE(next_datagram().find("first"), std::string::npos);
    close_log();
    EXPECT_FALSE(send_system_log(sender, LOG_CRIT, "lost"));
    open_log();
    ASSERT_TRUE(send_system_log(sender, LOG_CRIT, "again"));
    std::string datagram = next_datagram();
    EXPECT_NE(datagram.find("again"), std::string::npos) << datagram;
    close_log();
}

}  // namespace
