// Names and working directories as long as the kernel writes them, and
// longer, through the resolver: every join stays within its buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <ostream>
#include <string>
#include <string_view>

#include "analysis/real_paths.h"
#include "case_name.h"
#include "resolve_fixture.h"
#include "scratch_files.h"

namespace {

using namespace scratch_files;

using resolve_sequence = resolve_fixture;

// Working directories and names as long as the kernel writes them (a
// working directory of up to PATH_MAX + 10 bytes, a name of up to
// PATH_MAX - 1), and longer: every join stays within its buffer, and a name
// relative to a working directory of PATH_MAX bytes or more is left to the
// caller's fallback, counted, without a search. Below a shorter one, a
// joined path too long to verify leaves the file to the search, which finds
// it by its identity.
struct long_case {
    const char* name;
    bool created;
    std::size_t cwd_length;   // the working directory: w/a/b, then 255-byte components
    const char* shape;        // of the name, see long_name()
    std::size_t name_length;  // the name's length
    count way;                // verified or searched: to w/a/b/e (existing) or
                              // w/a/b/new (created); else unresolved
    bool long_cwd;            // counted as below a long working directory
};

void PrintTo(const long_case& c, std::ostream* out)
{
    *out << c.name;
}

class long_paths : public resolve_fixture, public ::testing::WithParamInterface<long_case> {
protected:
    // `base` made `length` bytes long with components of at most 255 bytes
    // (none of which exist); returns how many were added.
    static int pad_directory(std::string& base, std::size_t length)
    {
        int added = 0;
        while (base.size() < length) {
            std::size_t component = std::min<std::size_t>(255, length - base.size() - 1);
            if (component == 0) {  // one byte left: lengthen the last component instead
                base.back() = 'c';
                base += 'c';
                break;
            }
            base += "/" + std::string(component, 'c');
            ++added;
        }
        return added;
    }

    // The name, `length` bytes:
    //   "up": "./" repeated, then one ".." per padding component, then the
    //         last component ("e" or "new"): the lexical form leads back to w/a/b;
    //   "down": 255-byte components below the working directory that do not
    //         exist, then the last component (only the search finds it);
    //   "up_and_down": "x/.." pairs of 255-byte x, then as "up".
    static std::string long_name(const char* shape, std::size_t length, int ups, const char* last)
    {
        std::string_view kind = shape;
        std::string tail;
        for (int i = 0; i < ups && kind != "down"; ++i)
            tail += "../";
        tail += last;
        std::string name;
        if (kind == "down") {
            while (name.size() + tail.size() < length) {
                std::size_t room = length - tail.size() - name.size();
                std::size_t component = std::min<std::size_t>(255, room - 1);
                name += std::string(component == 0 ? 1 : component, 'n') + "/";
            }
            name += tail;
            name.resize(length, 'n');
            return name;
        }
        std::string unit = kind == "up_and_down" ? std::string(253, 'x') + "/../" : "./";
        while (name.size() + unit.size() + tail.size() <= length)
            name += unit;
        while (name.size() + tail.size() + 2 <= length)
            name += "./";
        if (name.size() + tail.size() < length)
            name += "/";  // a doubled slash for the last odd byte
        return name + tail;
    }
};

TEST_P(long_paths, bounded_join)
{
    const long_case& c = GetParam();
    std::string cwd = at("w/a/b");
    ASSERT_LT(cwd.size(), 200u);
    int ups = pad_directory(cwd, c.cwd_length);
    ASSERT_EQ(cwd.size(), c.cwd_length);
    const char* last = c.created ? "new" : "e";
    std::string written = long_name(c.shape, c.name_length, ups, last);
    ASSERT_EQ(written.size(), c.name_length);
    owned_string got =
        c.created ? resolve_created(resolver, {.cwd = cwd.c_str(), .name = written.c_str(),
                                               .identity = identity_at(at("w/a/b"))})
                  : resolve_existing(resolver, {.cwd = cwd.c_str(), .name = written.c_str(),
                                                .identity = identity_at(at("w/a/b/e"))});
    if (c.way != &resolver_counts::unresolved) {
        EXPECT_EQ(below_scratch(got), c.created ? "w/a/b/new" : "w/a/b/e");
        EXPECT_EQ(counts_of(resolver).*c.way, 1u);
    } else {
        EXPECT_EQ(got, nullptr) << got.get();
        EXPECT_EQ(counts_of(resolver).unresolved, 1u);
    }
    EXPECT_EQ(counts_of(resolver).long_working_directory, c.long_cwd ? 1u : 0u);
    if (c.long_cwd) {
        EXPECT_EQ(counts_of(resolver).searches, 0u);
    }
}

constexpr std::size_t longest_cwd = PATH_MAX + 10;  // the kernel's buffer, less its zero

const long_case long_cases[] = {
    {"cwd_below_path_max_up", false, PATH_MAX - 1, "up", PATH_MAX - 1,
     &resolver_counts::verified, false},
    {"cwd_below_path_max_up_created", true, PATH_MAX - 1, "up", PATH_MAX - 1,
     &resolver_counts::verified, false},
    {"cwd_below_path_max_up_and_down", false, PATH_MAX - 1, "up_and_down", PATH_MAX - 1,
     &resolver_counts::verified, false},
    {"cwd_below_path_max_down", false, PATH_MAX - 1, "down", PATH_MAX - 1,
     &resolver_counts::searched, false},
    {"cwd_below_path_max_down_created", true, PATH_MAX - 1, "down", PATH_MAX - 1,
     &resolver_counts::searched, false},
    {"cwd_path_max_up", false, PATH_MAX, "up", PATH_MAX - 1, &resolver_counts::unresolved, true},
    {"cwd_path_max_down", false, PATH_MAX, "down", PATH_MAX - 1,
     &resolver_counts::unresolved, true},
    {"cwd_path_max_down_created", true, PATH_MAX, "down", PATH_MAX - 1,
     &resolver_counts::unresolved, true},
    {"cwd_longest_up", false, longest_cwd, "up", PATH_MAX - 1, &resolver_counts::unresolved, true},
    {"cwd_longest_down", false, longest_cwd, "down", PATH_MAX - 1,
     &resolver_counts::unresolved, true},
    {"cwd_longest_down_created", true, longest_cwd, "down", PATH_MAX - 1,
     &resolver_counts::unresolved, true},
    {"cwd_longest_up_and_down", false, longest_cwd, "up_and_down", PATH_MAX - 1,
     &resolver_counts::unresolved, true},
    {"cwd_longest_short_name", false, longest_cwd, "down", 300, &resolver_counts::unresolved, true},
    // Longer than the kernel writes: still within the buffers.
    {"cwd_three_path_max", false, 3 * PATH_MAX, "down", PATH_MAX - 1,
     &resolver_counts::unresolved, true},
    {"name_two_path_max_down", false, PATH_MAX - 1, "down", 2 * PATH_MAX,
     &resolver_counts::searched, false},
    {"name_two_path_max_up", false, PATH_MAX - 1, "up", 2 * PATH_MAX,
     &resolver_counts::verified, false},
    {"name_two_path_max_created", true, PATH_MAX - 1, "down", 2 * PATH_MAX,
     &resolver_counts::searched, false},
};

INSTANTIATE_TEST_SUITE_P(lengths, long_paths, ::testing::ValuesIn(long_cases), case_name());

// A working directory longer than the kernel writes is "<too_long>" in its
// record: the same as a long one.
TEST_F(resolve_sequence, working_directory_too_long_for_the_record)
{
    EXPECT_EQ(resolve_existing(resolver, {.cwd = "<too_long>", .name = "e",
                                          .identity = identity_at(at("w/a/b/e"))}),
              nullptr);
    EXPECT_EQ(resolve_created(resolver, {.cwd = "<too_long>", .name = "b/new",
                                         .identity = identity_at(at("w/a/b"))}),
              nullptr);
    EXPECT_EQ(counts_of(resolver).long_working_directory, 2u);
    EXPECT_EQ(counts_of(resolver).unresolved, 2u);
    EXPECT_EQ(counts_of(resolver).searches, 0u);
    // An empty one is no working directory at all: the search finds the file.
    EXPECT_EQ(below_scratch(resolve_existing(
                  resolver, {.cwd = "", .name = "e", .identity = identity_at(at("w/a/b/e"))})),
              "w/a/b/e");
    EXPECT_EQ(counts_of(resolver).long_working_directory, 2u);
    // An absolute name does not depend on it.
    std::string absolute = at("w/a/b/e");
    owned_string got = resolve_existing(
        resolver, {.cwd = "<too_long>", .name = absolute.c_str(), .identity = identity_at(absolute)});
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got.get()), absolute);
    EXPECT_EQ(counts_of(resolver).long_working_directory, 2u);
}

}  // namespace
