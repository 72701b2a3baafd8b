// Paths as text, without a file system: cleaning and joining, with the
// bounds of the buffer byte by byte, and the parts of a recorded name.
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>

#include "analysis/lexical_paths.h"
#include "case_name.h"

namespace {

// One join with the text expected in the buffer and the expected return value. The text is
// compared for joins that return false too.
struct join_case {
    const char* name;
    std::string base;
    std::string joined;
    std::string expected;
    bool fits;
};

// GoogleTest finds this by argument-dependent lookup and prints the short name of a case, not its
// strings, some of them longer than PATH_MAX.
void PrintTo(const join_case& c, std::ostream* out)
{
    *out << c.name;
}

class clean_joins : public ::testing::TestWithParam<join_case> {};

TEST_P(clean_joins, cleaned_within_bounds)
{
    const join_case& c = GetParam();
    path_buffer out;
    EXPECT_EQ(clean_join(c.base, c.joined, out), c.fits);
    EXPECT_EQ(std::string(out.view()), c.expected);
    // The zero must stand right at the length after a failed join as well, so that c_str() ends
    // where view() does.
    EXPECT_EQ(out.c_str()[out.length], '\0');
}

// The longest component that fits in the buffer with its slash and the zero.
constexpr std::size_t widest = path_buffer::capacity - 2;

// A false result comes in two forms. A cleaned path of PATH_MAX bytes or more that still fits in
// the buffer is kept whole: "/" and PATH_MAX - 1 bytes make PATH_MAX, one too many for a path with
// its zero. When a component does not fit in the buffer, the join stops and leaves "/"; in
// component_over_the_buffer the "/../y" after it is not applied.
const join_case join_cases[] = {
    {"relative", "/a/b", "c/d", "/a/b/c/d", true},
    {"absolute_ignores_base", "/a", "/x/y", "/x/y", true},
    {"dots_dropped", "/a", "./b/./c", "/a/b/c", true},
    {"dot_dot_takes_back", "/a/b", "../c", "/a/c", true},
    {"dot_dot_into_base", "/a/b/c", "../../d/../e", "/a/e", true},
    {"never_above_root", "/", "../../x", "/x", true},
    {"dot_dot_to_root", "/a", "..", "/", true},
    {"doubled_and_trailing_slashes", "//a//", "b//c/", "/a/b/c", true},
    {"empty_name", "/a/b", "", "/a/b", true},
    {"nothing", "", "", "/", true},
    {"relative_base_from_root", "a/b", "c", "/a/b/c", true},
    {"longest_result", "/", std::string(PATH_MAX - 2, 'x'), "/" + std::string(PATH_MAX - 2, 'x'),
     true},
    // PATH_MAX bytes: within the buffer, but no path the kernel opens.
    {"path_max_result", "/", std::string(PATH_MAX - 1, 'x'), "/" + std::string(PATH_MAX - 1, 'x'),
     false},
    {"base_and_name_over_path_max", "/" + std::string(PATH_MAX - 10, 'b'), std::string(20, 'n'),
     "/" + std::string(PATH_MAX - 10, 'b') + "/" + std::string(20, 'n'), false},
    // A long way that comes back below PATH_MAX fits, as long as it fits on
    // the way.
    {"long_way_back", "/", std::string(PATH_MAX + 100, 'x') + "/../y", "/y", true},
    {"widest_component", "/", std::string(widest, 'x'), "/" + std::string(widest, 'x'), false},
    {"component_over_the_buffer", "/", std::string(widest + 1, 'x') + "/../y", "/", false},
    {"base_fills_the_buffer", "/" + std::string(PATH_MAX, 'b'), std::string(PATH_MAX + 10, 'n'),
     "/", false},
};

INSTANTIATE_TEST_SUITE_P(paths, clean_joins, ::testing::ValuesIn(join_cases), case_name());

TEST(clean_absolute, only_clean_absolute_paths)
{
    // Dots are refused only as whole components: "..a" and "b..c" are ordinary names.
    for (const char* clean : {"/a", "/a/b", "/a/.b", "/..a", "/a/b..c"})
        EXPECT_TRUE(is_clean_absolute(clean)) << clean;
    // The root alone is refused too, as is any path with a trailing slash.
    for (const char* unclean : {"", "/", "a", "a/b", "/a/", "/a//b", "//a", "/a/./b", "/a/..",
                                "/a/../b", "/."})
        EXPECT_FALSE(is_clean_absolute(unclean)) << unclean;
}

TEST(components, found_whole)
{
    EXPECT_TRUE(has_component("a/../b", ".."));
    EXPECT_TRUE(has_component("..", ".."));
    // "..b" begins with the two dots but is a longer component, so it does not match.
    EXPECT_FALSE(has_component("a/..b/c", ".."));
    EXPECT_FALSE(has_component("", ".."));
}

struct split_case {
    const char* written;
    const char* directory;
    const char* last;
    bool names_a_file;
};

TEST(recorded_names, split_at_the_last_component)
{
    // Trailing slashes are dropped before the split, while the directory part keeps its own as
    // written: "a/b//c/" gives "a/b//" and "c". A name of slashes alone gives "/" and an empty
    // last component, which names no file.
    const split_case cases[] = {
        {"a/b//c/", "a/b//", "c", true}, {"c", "", "c", true},       {"/x", "/", "x", true},
        {"x//", "", "x", true},          {"/", "/", "", false},      {"//", "/", "", false},
        {"a/.", "a/", ".", false},       {"a/..", "a/", "..", false}, {"", "", "", false},
    };
    for (const split_case& c : cases) {
        split_name parts = split_last(c.written);
        EXPECT_EQ(parts.directory, c.directory) << c.written;
        EXPECT_EQ(parts.last, c.last) << c.written;
        EXPECT_EQ(names_a_file(parts.last), c.names_a_file) << c.written;
    }
    EXPECT_FALSE(names_a_file("/"));
}

TEST(clean_paths, directory_and_joined_copy)
{
    EXPECT_EQ(directory_of("/a/b"), "/a");
    // The parent of a top-level name is "/", not an empty string.
    EXPECT_EQ(directory_of("/a"), "/");
    owned_string joined = path_in("/a", "b");
    ASSERT_NE(joined, nullptr);
    EXPECT_STREQ(joined.get(), "/a/b");
    // The slash and PATH_MAX bytes are over the limit, so there is no copy and the result is null,
    // not a shortened path.
    EXPECT_EQ(path_in("/", std::string(PATH_MAX, 'x')), nullptr);
}

TEST(components, copied_up_to_name_max)
{
    component_buffer out;
    std::string longest(NAME_MAX, 'n');
    // A component of exactly NAME_MAX bytes fits with its zero; one byte more is refused below.
    ASSERT_TRUE(copy_component(longest, out));
    EXPECT_EQ(std::string(out.text), longest);
    EXPECT_FALSE(copy_component(longest + "n", out));
}

}  // namespace
