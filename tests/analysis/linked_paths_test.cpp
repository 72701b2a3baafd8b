// A read-only root's layout: the changing files live below a watched data
// directory, and the programs write them through symbolic links from
// elsewhere (/etc/hostname -> /data/etc/hostname, /etc/app.conf ->
// /data/etc/application.conf) or through a bind mount of one of its
// directories. The daemon watches the data directory only; its rule matches
// the file where it really is, and every complaint names that real path,
// whatever the link is called, wherever it lies and however it is reached,
// for existing files and for files created through a dangling link, judged
// at once and with both delays.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "watched_session.h"

namespace analysis_test {
namespace {

// A bind mount of `source` at `target` while it lives.
class bind_mount {
public:
    bind_mount(const std::string& source, const std::string& target) : target_(target)
    {
        mounted_ = mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (!mounted_)
            problem_ = std::string("mount --bind: ") + std::strerror(errno);
    }
    ~bind_mount()
    {
        if (mounted_ && umount(target_.c_str()) != 0)
            umount2(target_.c_str(), MNT_DETACH);  // busy: let go of it when it is not
    }
    bind_mount(const bind_mount&) = delete;
    bind_mount& operator=(const bind_mount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& problem() const { return problem_; }

private:
    std::string target_;
    bool mounted_ = false;
    std::string problem_;
};

void make_file(const std::string& path)
{
    std::ofstream(path) << "old\n";
}

// Judged at once, and with both delays: the delayed judgement looks at the
// real path too.
class linked_paths : public session, public ::testing::WithParamInterface<bool> {
protected:
    std::optional<bind_mount> bound;  // unmounted before the tree goes
};

TEST_P(linked_paths, complaints_name_the_real_path_below_the_watched_directory)
{
    const bool delayed = GetParam();
    // The scratch tree T: T/data is watched; T/etc, T/side and T itself
    // hold the links, T/bind the bind mount.
    const std::string data = tree / "data";
    for (const char* dir : {"data", "data/etc", "data/app", "etc", "side", "bind"})
        ASSERT_EQ(mkdir((tree / dir).c_str(), 0755), 0) << dir;
    for (const char* file : {"etc/hostname", "etc/application.conf", "etc/chained.conf",
                             "etc/via.conf", "etc/bound.conf", "app/user-settings.conf",
                             "bashrc", "profile"})
        make_file(data + "/" + file);
    struct link_case {
        const char* link;    // below T
        std::string target;  // as the link holds it
    };
    const link_case links[] = {
        {"etc/hostname", data + "/etc/hostname"},              // absolute, the same name
        {"etc/app.conf", "../data/etc/application.conf"},      // relative, another name
        {"etc/chain.conf", "link.conf"},                       // a link to a link
        {"etc/link.conf", "../data/etc/chained.conf"},
        {"etc/via.conf", "../data/etc/via.conf"},              // reached through conf -> etc
        {"conf", "etc"},
        {"side/settings.conf", "../data/app/user-settings.conf"},  // a sibling directory
        {"dotbashrc", data + "/bashrc"},                       // the tree's parent
        {"dotprofile", "data/profile"},
        {"etc/new.conf", "../data/etc/created.conf"},          // dangling, another name
        {"etc/fresh.conf", data + "/etc/fresh.conf"},          // dangling, the same name
    };
    for (const link_case& l : links)
        ASSERT_EQ(symlink(l.target.c_str(), (tree / l.link).c_str()), 0) << l.link;
    // Made before the rule, as a device mounts its file systems at boot.
    bound.emplace(data + "/etc", tree / "bind");
    ASSERT_TRUE(bound->mounted()) << bound->problem();

    watched = data;
    kernel.delete_rule_at_end(watched);
    std::vector<std::string> options;
    if (delayed)
        options = {"--create-delay", "1", "--modify-delay", "1"};
    start(channel::standard_error, options);

    const std::string T = shell_quoted(tree.path());
    shell("printf 'x\\n' >> " + T + "/etc/hostname");
    shell("cd " + T + "/etc && printf 'x\\n' >> app.conf");
    shell("printf 'x\\n' >> " + T + "/etc/chain.conf");
    shell("printf 'x\\n' >> " + T + "/conf/via.conf");
    shell("cd " + T + "/side && printf 'x\\n' >> settings.conf");
    shell("printf 'x\\n' >> " + T + "/dotbashrc");
    shell("cd " + T + " && printf 'x\\n' >> dotprofile");
    shell("printf 'x\\n' >> " + T + "/bind/bound.conf");
    shell("printf 'new\\n' > " + T + "/bind/made-by-bind.conf");
    shell("printf 'new\\n' > " + T + "/etc/new.conf");
    shell("cd " + T + "/etc && printf 'new\\n' > fresh.conf");

    std::vector<std::string> expected = {
        complaint("sh", data + "/etc/hostname", false),
        complaint("sh", data + "/etc/application.conf", false),
        complaint("sh", data + "/etc/chained.conf", false),
        complaint("sh", data + "/etc/via.conf", false),
        complaint("sh", data + "/app/user-settings.conf", false),
        complaint("sh", data + "/bashrc", false),
        complaint("sh", data + "/profile", false),
        complaint("sh", data + "/etc/bound.conf", false),
        complaint("sh", data + "/etc/made-by-bind.conf", true),
        complaint("sh", data + "/etc/created.conf", true),
        complaint("sh", data + "/etc/fresh.conf", true),
    };
    sentinel();
    expected.push_back(sentinels.back());
    // With the delays the sentinel is judged a second later, like the rest.
    std::vector<std::string> got = complaints();
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected) << daemon.stderr_text();
    stop();
}

INSTANTIATE_TEST_SUITE_P(delays, linked_paths, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                             return param_info.param ? std::string("with_both_delays")
                                                     : std::string("judged_at_once");
                         });

}  // namespace
}  // namespace analysis_test
