// The readiness message as the service manager's protocol has it: one
// datagram "READY=1" to the socket NOTIFY_SOCKET names, a path or an
// abstract name, and nothing at all when it names none.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "case_name.h"
#include "common/unique_fd.h"
#include "daemon/readiness.h"
#include "scratch_directory.h"

namespace {

// A datagram socket bound at `name` ('@' for an abstract one), as the
// manager binds the one it names in NOTIFY_SOCKET.
unique_fd bound_at(const std::string& name)
{
    unique_fd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    if (name[0] == '@')
        address.sun_path[0] = '\0';
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    if (!fd.valid() || bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0)
        return {};
    return fd;
}

std::string received(const unique_fd& fd)
{
    char buffer[64];
    ssize_t got = recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    return got < 0 ? std::string("(nothing)") : std::string(buffer, static_cast<std::size_t>(got));
}

TEST(readiness, ready_to_a_path_socket)
{
    quillward_test::scratch_directory scratch;
    ASSERT_TRUE(scratch.ok());
    std::string path = scratch / "notify";
    unique_fd manager = bound_at(path);
    ASSERT_TRUE(manager.valid());
    EXPECT_EQ(announce_ready(path.c_str()), 1);
    EXPECT_EQ(received(manager), "READY=1");
    EXPECT_EQ(received(manager), "(nothing)") << "one datagram";
}

TEST(readiness, ready_to_an_abstract_socket)
{
    std::string name = "@quillward-readiness-test-" + std::to_string(getpid());
    unique_fd manager = bound_at(name);
    ASSERT_TRUE(manager.valid());
    EXPECT_EQ(announce_ready(name.c_str()), 1);
    EXPECT_EQ(received(manager), "READY=1");
}

// What cannot be sent is said by the result; the loop goes on all the same.
struct unsent_case {
    const char* name;
    std::string socket;  // NOTIFY_SOCKET's value; "(unset)" for none
    int result;
};

void PrintTo(const unsent_case& c, std::ostream* out)
{
    *out << c.name;
}

class readiness_unsent : public ::testing::TestWithParam<unsent_case> {};

TEST_P(readiness_unsent, nothing_sent)
{
    const unsent_case& c = GetParam();
    const char* socket_name = c.socket == "(unset)" ? nullptr : c.socket.c_str();
    EXPECT_EQ(announce_ready(socket_name), c.result);
}

INSTANTIATE_TEST_SUITE_P(
    names, readiness_unsent,
    ::testing::Values(
        unsent_case{"not_run_by_a_manager", "(unset)", 0},
        unsent_case{"empty", "", 0},
        unsent_case{"neither_a_path_nor_abstract", "run/notify", -EAFNOSUPPORT},
        unsent_case{"virtual_machine_socket", "vsock:2:1234", -EAFNOSUPPORT},
        unsent_case{"longer_than_an_address", "/" + std::string(sizeof(sockaddr_un::sun_path), 'n'),
                    -ENAMETOOLONG},
        unsent_case{"nobody_bound_at_the_path", "/nonexistent/quillward-notify", -ENOENT}),
    case_name());

}  // namespace
