// With a create delay, a created file is judged when the delay is over: still
// there and not empty, it is reported; renamed away or left empty, it is not.
#include <chrono>

#include "child_process.h"

#include "watched_session.h"

namespace analysis_test {
namespace {

using create_delay = session;

TEST_F(create_delay, judged_after_the_delay)
{
    start(channel::standard_error, {"--create-delay", "2"});

    auto written = std::chrono::steady_clock::now();
    shell("echo x > " + shell_quoted(tree / "kept"));
    shell("echo x > " + shell_quoted(tree / "moved") + " && mv " + shell_quoted(tree / "moved") + " " +
          shell_quoted(tree / "moved_away"));
    shell(": > " + shell_quoted(tree / "empty"));

    // Loose bounds: well after the writes, well before anything slow.
    const std::string kept = complaint("sh", tree / "kept", true);
    auto early = written + 1500ms;
    while (std::chrono::steady_clock::now() < early)
        ASSERT_FALSE(wait_for_complaint(kept, 50ms)) << "reported before the delay was over";
    EXPECT_TRUE(wait_for_complaint(kept, 3500ms)) << daemon.stderr_text();
    auto reported = std::chrono::steady_clock::now();
    EXPECT_LT(reported - written, quillward_test::scaled_timeout(5s));

    sentinel();
    EXPECT_EQ(complaints(), (std::vector<std::string>{kept, sentinels[0]}));
    stop();
}

}  // namespace
}  // namespace analysis_test
