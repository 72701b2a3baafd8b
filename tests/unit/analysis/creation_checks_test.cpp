// Created files judged when their timer fires, with a real epoll instance and
// real timers: reported only if the file is still there and not empty.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "analysis/creation_checks.h"
#include "common/unique_fd.h"
#include "daemon/daemon_state.h"
#include "daemon/settings.h"
#include "unit_fixture.h"

namespace {

int open_descriptors()
{
    int count = 0;
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (readdir(fds) != nullptr)
            ++count;
        closedir(fds);
    }
    return count;
}

class creation_checks : public analysis_test {
protected:
    unique_fd epoll;
    std::string dir;

    void SetUp() override
    {
        analysis_test::SetUp();
        epoll = unique_fd(epoll_create1(EPOLL_CLOEXEC));
        ASSERT_TRUE(epoll.valid());
        epoll_descriptor = epoll.get();
        char name[] = "/tmp/quillward-checks-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        settings.create_delay = 1;
    }

    void TearDown() override
    {
        analysis_test::TearDown();
        epoll_descriptor = -1;
        std::string command = "rm -rf '" + dir + "'";
        if (std::system(command.c_str()) != 0)
            ADD_FAILURE() << "could not remove " << dir;
    }

    std::string file(const std::string& name) const { return dir + "/" + name; }

    static void write_file(const std::string& path, const std::string& content)
    {
        std::ofstream(path, std::ios::binary) << content;
    }

    // Waits for `count` timers and finishes each check as the event loop would;
    // returns the checks in the order they fired.
    std::vector<std::string> finish_fired(int count)
    {
        std::vector<std::string> fired;
        while (static_cast<int>(fired.size()) < count) {
            epoll_event events[10];
            int ready = epoll_wait(epoll.get(), events, 10, 5000);
            if (ready <= 0) {
                ADD_FAILURE() << "only " << fired.size() << " of " << count << " timers fired";
                break;
            }
            for (int i = 0; i < ready; ++i) {
                auto* check = static_cast<pending_check*>(events[i].data.ptr);
                fired.emplace_back(check->path);
                finish_creation_check(check);
            }
        }
        return fired;
    }
};

struct judged_case {
    const char* name;
    std::function<void(const std::string& path)> before_fire;  // after scheduling
    bool reported;
};

TEST_F(creation_checks, judged_by_the_file_when_the_timer_fires)
{
    const judged_case cases[] = {
        {"left_non_empty", [](const std::string& p) { write_file(p, "data"); }, true},
        {"renamed_away",
         [](const std::string& p) {
             write_file(p, "data");
             std::rename(p.c_str(), (p + ".moved").c_str());
         },
         false},
        {"left_empty", [](const std::string& p) { write_file(p, ""); }, false},
        {"never_written", [](const std::string&) {}, false},
        {"filled_after_being_emptied",
         [](const std::string& p) {
             write_file(p, "");
             write_file(p, "x");
         },
         true},
        {"symbolic_link_to_non_empty_file",
         [this](const std::string& p) {
             write_file(file("target"), "data");
             if (symlink(file("target").c_str(), p.c_str()) != 0)
                 ADD_FAILURE() << "symlink";
         },
         true},
    };
    for (const judged_case& c : cases)
        schedule_creation_check("writer", file(c.name).c_str());
    int pending = 0;
    for (pending_check* check = pending_checks.first; check != nullptr; check = check->link.next)
        ++pending;
    ASSERT_EQ(pending, static_cast<int>(std::size(cases)));
    for (const judged_case& c : cases)
        c.before_fire(file(c.name));
    EXPECT_TRUE(captured.reports.empty()) << "reported before the delay";

    std::vector<std::string> fired = finish_fired(static_cast<int>(std::size(cases)));
    std::set<std::string> expected_reports;
    for (const judged_case& c : cases)
        if (c.reported)
            expected_reports.insert(complaint("writer", file(c.name), true));
    std::vector<std::string> texts = report_texts();
    EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()), expected_reports);
    EXPECT_EQ(texts.size(), expected_reports.size());
    EXPECT_TRUE(tail_queue_empty(pending_checks));
}

TEST_F(creation_checks, same_path_twice_gives_two_checks_one_complaint)
{
    std::string path = file("twice");
    schedule_creation_check("sh", path.c_str());
    schedule_creation_check("sh", path.c_str());
    ASSERT_NE(pending_checks.first, nullptr);
    EXPECT_NE(pending_checks.first->link.next, nullptr);
    write_file(path, "data");
    EXPECT_EQ(finish_fired(2).size(), 2u);
    EXPECT_EQ(report_texts(), std::vector<std::string>{complaint("sh", path, true)});
}

TEST_F(creation_checks, made_once)
{
    std::string path = file("late");
    write_file(path, "");
    schedule_creation_check("sh", path.c_str());
    EXPECT_EQ(finish_fired(1).size(), 1u);
    write_file(path, "filled afterwards");
    epoll_event event;
    EXPECT_EQ(epoll_wait(epoll.get(), &event, 1, 1500), 0) << "the timer fired again";
    EXPECT_TRUE(captured.reports.empty());
    EXPECT_TRUE(tail_queue_empty(pending_checks));
}

TEST_F(creation_checks, record_holds_copies)
{
    std::string comm = "writer";
    std::string path = file("copied");
    int before = open_descriptors();
    schedule_creation_check(comm.c_str(), path.c_str());
    EXPECT_EQ(open_descriptors(), before + 1);  // one timer
    comm.assign("XXXXXX");
    path.assign(path.size(), 'X');
    ASSERT_NE(pending_checks.first, nullptr);
    EXPECT_STREQ(pending_checks.first->comm, "writer");
    EXPECT_EQ(std::string(pending_checks.first->path), file("copied"));
    write_file(file("copied"), "data");
    finish_fired(1);
    EXPECT_EQ(report_texts(), std::vector<std::string>{complaint("writer", file("copied"), true)});
    EXPECT_EQ(open_descriptors(), before);  // the timer is closed
}

TEST_F(creation_checks, pending_checks_released_without_judging)
{
    int before = open_descriptors();
    for (const char* name : {"a", "b", "c"}) {
        write_file(file(name), "data");
        schedule_creation_check("sh", file(name).c_str());
    }
    release_pending_checks();
    EXPECT_TRUE(tail_queue_empty(pending_checks));
    EXPECT_EQ(open_descriptors(), before);
    epoll_event event;
    EXPECT_EQ(epoll_wait(epoll.get(), &event, 1, 1500), 0) << "a released timer is still watched";
    EXPECT_TRUE(captured.reports.empty());
}

TEST_F(creation_checks, negative_delay_dropped_silently)
{
    settings.create_delay = -1;
    settings.debug = 1;
    int before = open_descriptors();
    write_file(file("n"), "data");
    schedule_creation_check("sh", file("n").c_str());
    EXPECT_TRUE(tail_queue_empty(pending_checks));
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_TRUE(captured.reports.empty());
    EXPECT_TRUE(captured.debug_lines.empty());
}

TEST_F(creation_checks, without_epoll_dropped_silently)
{
    epoll_descriptor = -1;
    int before = open_descriptors();
    schedule_creation_check("sh", file("n").c_str());
    EXPECT_TRUE(tail_queue_empty(pending_checks));
    EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
