// The resolver's memory without a file system: directories remembered by
// identity and path within their number, given up least recently used
// first, and identities not found, forgotten after their lifetime.
#include <gtest/gtest.h>

#include <string>

#include "analysis/directory_memory.h"

namespace {

// The device is fixed at 1, so two test identities differ exactly when their inodes do.
file_identity identity(unsigned long long inode)
{
    return {1, inode, true};
}

class memory_test : public ::testing::Test {
protected:
    void start(memory_sizes sizes) { ASSERT_TRUE(memory_init(memory, sizes)); }
    void TearDown() override { memory_finish(memory); }

    // Gives "(none)" for an identity that is not remembered, so that a failed expectation prints
    // text instead of dereferencing null.
    std::string path_of(unsigned long long inode)
    {
        known_directory* known = known_by_identity(memory, identity(inode));
        return known != nullptr ? known->path.get() : "(none)";
    }

    directory_memory memory;
};

TEST_F(memory_test, least_recently_used_given_up)
{
    // Room for two directories, so the third one remembered has to push one out.
    start({.directories = 2});
    next_resolution(memory);
    remember(memory, identity(1), "/a", 0);
    next_resolution(memory);
    remember(memory, identity(2), "/b", 0);
    next_resolution(memory);
    // /a was remembered first, but this touch in a later resolution makes it more recent than /b,
    // so /b is the one that gives way to /c.
    touch(memory, *known_by_path(memory, "/a"));
    next_resolution(memory);
    remember(memory, identity(3), "/c", 0);
    EXPECT_EQ(path_of(1), "/a");
    EXPECT_EQ(path_of(2), "(none)");
    EXPECT_EQ(path_of(3), "/c");
    EXPECT_EQ(known_by_path(memory, "/b"), nullptr);
    // Stops the test on a wrong count, since the next lines dereference the first two places of
    // the order.
    ASSERT_EQ(known_by_recency(memory), 2);
    EXPECT_STREQ(memory.order[0]->path.get(), "/c");
    EXPECT_STREQ(memory.order[1]->path.get(), "/a");
}

TEST_F(memory_test, one_path_per_identity)
{
    start({});
    next_resolution(memory);
    remember(memory, identity(1), "/a", 10);
    // The second path replaces the first: one entry is left, with the new path and time.
    remember(memory, identity(1), "/moved", 20);
    EXPECT_EQ(path_of(1), "/moved");
    EXPECT_EQ(known_by_identity(memory, identity(1))->checked_ms, 20);
    EXPECT_EQ(known_by_recency(memory), 1);
    remember(memory, identity(1), "/moved", 30);  // checked again
    EXPECT_EQ(known_by_identity(memory, identity(1))->checked_ms, 30);
    forget(*known_by_identity(memory, identity(1)));
    EXPECT_EQ(known_by_recency(memory), 0);
    // An identity without known numbers is not stored, so neither lookup below finds it.
    remember(memory, file_identity{}, "/unknown", 0);
    EXPECT_EQ(known_by_path(memory, "/unknown"), nullptr);
    EXPECT_EQ(known_by_identity(memory, file_identity{}), nullptr);
}

TEST_F(memory_test, unfound_for_its_lifetime)
{
    // The lifetime counts calls of next_resolution: marked in resolution 1, the identity is still
    // unfound in resolution 3 and forgotten in resolution 4.
    start({.unfound = 1, .unfound_lifetime = 3});
    next_resolution(memory);
    mark_unfound(memory, identity(1), true);
    EXPECT_TRUE(recently_unfound(memory, identity(1), true));
    EXPECT_FALSE(recently_unfound(memory, identity(1), false));  // a file of that identity
    EXPECT_FALSE(recently_unfound(memory, identity(2), true));
    next_resolution(memory);
    next_resolution(memory);
    EXPECT_TRUE(recently_unfound(memory, identity(1), true));
    next_resolution(memory);
    EXPECT_FALSE(recently_unfound(memory, identity(1), true));
    // One entry: the next identity takes its place.
    mark_unfound(memory, identity(1), true);
    mark_unfound(memory, identity(2), false);
    EXPECT_FALSE(recently_unfound(memory, identity(1), true));
    EXPECT_TRUE(recently_unfound(memory, identity(2), false));
}

TEST_F(memory_test, sizes_within_bounds)
{
    // Sizes out of range are brought to the nearest bound rather than refused: 0 and -5 become 1,
    // and 1 << 30 becomes 65536.
    start({.directories = 0, .unfound = -5});
    EXPECT_EQ(memory.known_count, 1);
    EXPECT_EQ(memory.unfound_count, 1);
    // The first memory is finished before the second start; TearDown finishes the second.
    memory_finish(memory);
    start({.directories = 1 << 30, .unfound = 1 << 30});
    EXPECT_EQ(memory.known_count, 65536);
    EXPECT_EQ(memory.unfound_count, 65536);
}

}  // namespace
