// The resolver's ways to the real path of a written file, against a scratch
// tree whose identities the test takes with stat() itself, as the kernel
// would report them: which way names which name, and what it remembers.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "analysis/real_paths.h"
#include "case_name.h"
#include "resolve_fixture.h"
#include "scratch_files.h"

namespace {

using namespace scratch_files;

namespace fs = std::filesystem;

struct resolve_case {
    const char* name;
    bool created;
    const char* cwd;       // below the scratch; null: no working directory sent
    const char* written;   // the record's name; a leading '@' is the scratch directory
    const char* identity;  // below the scratch: the parent (created) or the file; null: none
    const char* expected;  // below the scratch, or "(null)"
    count way;             // the count that must have gone up, and no other
    name_options options = {};
};

void PrintTo(const resolve_case& c, std::ostream* out)
{
    *out << c.name;
}

constexpr name_options by_descriptor{.by_descriptor = true};

class resolve_names : public resolve_fixture, public ::testing::WithParamInterface<resolve_case> {};

TEST_P(resolve_names, path_and_way)
{
    const resolve_case& c = GetParam();
    std::string got = c.created ? created(c.cwd, c.written, c.identity, c.options)
                                : existing(c.cwd, c.written, c.identity, c.options);
    EXPECT_EQ(got, c.expected);
    const count ways[] = {&resolver_counts::fast,     &resolver_counts::verified,
                          &resolver_counts::physical, &resolver_counts::followed,
                          &resolver_counts::cached,   &resolver_counts::searched,
                          &resolver_counts::unresolved};
    for (count way : ways)
        EXPECT_EQ(counts_of(resolver).*way, way == c.way ? 1u : 0u);
}

const resolve_case resolve_cases[] = {
    {"absolute_clean", true, "elsewhere", "@/w/a/b/new", "w/a/b", "w/a/b/new",
     &resolver_counts::fast},
    {"absolute_clean_existing", false, nullptr, "@/w/a/b/e", "w/a/b/e", "w/a/b/e",
     &resolver_counts::fast},
    {"absolute_symlink_kept", true, nullptr, "@/w/link/new", "w/real/inner", "w/link/new",
     &resolver_counts::fast},
    {"dot", true, nullptr, "@/w/a/./b/new", "w/a/b", "w/a/b/new", &resolver_counts::verified},
    {"dot_dot", true, nullptr, "@/w/a/b2/../b/new", "w/a/b", "w/a/b/new",
     &resolver_counts::verified},
    {"double_slash", true, nullptr, "@//w//a/b//new", "w/a/b", "w/a/b/new",
     &resolver_counts::verified},
    {"trailing_slash", false, nullptr, "@/w/a/b/e/", "w/a/b/e", "w/a/b/e",
     &resolver_counts::verified},
    {"relative_to_cwd", true, "w/a", "b/new", "w/a/b", "w/a/b/new", &resolver_counts::verified},
    {"relative_dot_dot_existing", false, "w/a/b", ".././b/e", "w/a/b/e", "w/a/b/e",
     &resolver_counts::verified},
    {"relative_symlink_kept", true, "w", "link/new", "w/real/inner", "w/link/new",
     &resolver_counts::verified},
    {"dirfd_single_component", true, "elsewhere", "new", "w/a/b", "w/a/b/new",
     &resolver_counts::searched, by_descriptor},
    {"dirfd_without_cwd", true, nullptr, "new", "w/a/b", "w/a/b/new",
     &resolver_counts::searched, by_descriptor},
    {"dirfd_with_directory_part", true, "elsewhere", "b/new", "w/a/b", "w/a/b/new",
     &resolver_counts::searched, by_descriptor},
    {"dirfd_existing", false, "elsewhere", "e", "w/a/b/e", "w/a/b/e", &resolver_counts::searched,
     by_descriptor},
    {"dirfd_existing_with_directory_part", false, "elsewhere", "b/e", "w/a/b/e", "w/a/b/e",
     &resolver_counts::searched, by_descriptor},
    {"dirfd_created_checked_in_its_directory", true, "elsewhere", "fresh", "w/a/b", "w/a/b/fresh",
     &resolver_counts::searched, {.by_descriptor = true, .own = "w/a/b/fresh"}},
    // Relative to a directory descriptor, a name is not opened at the working
    // directory, where it leads elsewhere: the file is looked for by that
    // name below the roots.
    {"dirfd_name_not_opened_at_cwd", false, "etc", "app.conf", "w/real/application.conf",
     "(null)", &resolver_counts::unresolved, by_descriptor},
    {"cwd_name_opened_at_cwd", false, "etc", "app.conf", "w/real/application.conf",
     "w/real/application.conf", &resolver_counts::followed},
    {"dot_dot_through_symlink", true, "w", "link/../new", "w/real", "w/real/new",
     &resolver_counts::physical},
    {"dot_dot_through_symlink_existing", false, "w", "link/../e2", "w/real/e2", "w/real/e2",
     &resolver_counts::physical},
    {"parent_outside_roots", true, "elsewhere", "new", "outside", "(null)",
     &resolver_counts::unresolved},
    {"file_outside_roots", false, "elsewhere", "f", "outside/f", "(null)",
     &resolver_counts::unresolved},
    {"no_identity", true, "w/a", "b/new", nullptr, "(null)", &resolver_counts::unresolved},
    // A name outside the watched tree is no path for it, however cheap: a
    // name through a symbolic link into the tree is found by its identity.
    {"absolute_through_link_into_tree", true, nullptr, "@/elsewhere/into/new", "w/a/b",
     "w/a/b/new", &resolver_counts::searched},
    {"absolute_through_link_into_tree_existing", false, nullptr, "@/elsewhere/into/e", "w/a/b/e",
     "w/a/b/e", &resolver_counts::followed},
    {"relative_through_link_into_tree", true, "elsewhere", "into/new", "w/a/b", "w/a/b/new",
     &resolver_counts::searched},
    {"relative_through_link_into_tree_own_checked", true, "elsewhere", "into/fresh", "w/a/b",
     "w/a/b/fresh", &resolver_counts::followed, {.own = "w/a/b/fresh"}},
    // A read-only root's files, linked from outside the tree: named by where
    // they are, whatever the link is called and however it is reached.
    {"link_same_name_relative_target", false, nullptr, "@/etc/same.conf", "w/real/same.conf",
     "w/real/same.conf", &resolver_counts::followed},
    {"link_other_name_absolute_target", false, nullptr, "@/etc/app.conf",
     "w/real/application.conf", "w/real/application.conf", &resolver_counts::followed},
    {"link_named_from_its_directory", false, "etc", "app.conf", "w/real/application.conf",
     "w/real/application.conf", &resolver_counts::followed},
    {"link_through_a_link", false, nullptr, "@/etc/chain.conf", "w/real/application.conf",
     "w/real/application.conf", &resolver_counts::followed},
    {"link_reached_through_a_directory_link", false, "elsewhere", "via/app.conf",
     "w/real/application.conf", "w/real/application.conf", &resolver_counts::followed},
    {"link_in_a_sibling_directory", false, "elsewhere", "settings.conf", "w/real/e2", "w/real/e2",
     &resolver_counts::followed},
    {"link_in_the_parent_directory", false, nullptr, "@/dotlink", "w/a/b/e", "w/a/b/e",
     &resolver_counts::followed},
    {"link_in_the_parent_directory_relative", false, ".", "dotlink", "w/a/b/e", "w/a/b/e",
     &resolver_counts::followed},
    {"created_through_a_dangling_link_of_another_name", true, nullptr, "@/etc/new.conf",
     "w/real", "w/real/made.conf", &resolver_counts::followed, {.own = "w/real/made.conf"}},
    {"created_through_a_dangling_link_relative", true, "etc", "new.conf", "w/real",
     "w/real/made.conf", &resolver_counts::followed, {.own = "w/real/made.conf"}},
    // A link to a file that really lies outside stays there.
    {"link_out_of_the_tree", false, nullptr, "@/etc/out.conf", "outside/f", "(null)",
     &resolver_counts::unresolved},
    // The file a link leads to now is not the one the records name.
    {"link_to_another_file", false, nullptr, "@/etc/app.conf", "w/real/e2", "(null)",
     &resolver_counts::unresolved},
    {"absolute_outside_roots", false, nullptr, "@/outside/f", "outside/f", "(null)",
     &resolver_counts::unresolved},
    {"root_name_as_prefix", true, nullptr, "@/wx/new", "wx", "(null)", &resolver_counts::unresolved},
    {"dot_dot_out_of_the_root", false, "w", "../outside/f", "outside/f", "(null)",
     &resolver_counts::unresolved},
};

INSTANTIATE_TEST_SUITE_P(names, resolve_names, ::testing::ValuesIn(resolve_cases), case_name());

using resolve_sequence = resolve_fixture;

// Names relative to one directory descriptor: the first search teaches the
// resolver the directory and the one it was relative to; a renamed
// directory is searched for again.
TEST_F(resolve_sequence, remembered_directories)
{
    EXPECT_EQ(created("elsewhere", "b/new", "w/a/b"), "w/a/b/new");
    EXPECT_EQ(created("elsewhere", "other", "w/a/b"), "w/a/b/other");
    EXPECT_EQ(created("elsewhere", "b2/new", "w/a/b2"), "w/a/b2/new");
    make_file(at("w/a/b2/e3"));
    EXPECT_EQ(existing("elsewhere", "e3", "w/a/b2/e3"), "w/a/b2/e3");
    EXPECT_EQ(existing(nullptr, "b/e", "w/a/b/e"), "w/a/b/e");
    EXPECT_EQ(counts_of(resolver).searched, 1u);
    EXPECT_EQ(counts_of(resolver).cached, 4u);

    fs::rename(at("w/a/b"), at("w/a/moved"));
    EXPECT_EQ(created("elsewhere", "new", "w/a/moved"), "w/a/moved/new");
    EXPECT_EQ(counts_of(resolver).searched, 2u);
    EXPECT_EQ(counts_of(resolver).unresolved, 0u);
}

// An existing file checked at its path a moment ago, then renamed into
// another directory and replaced at its old path by another file: a write
// to it through a descriptor of its new directory, with the same relative
// name, is named by where it is, not by where it was checked.
TEST_F(resolve_sequence, renamed_file_not_named_by_its_old_path)
{
    EXPECT_EQ(existing("w/a/b", "e", "w/a/b/e"), "w/a/b/e");
    fs::rename(at("w/a/b/e"), at("w/a/b2/e"));
    make_file(at("w/a/b/e"));
    EXPECT_EQ(existing("w/a/b", "e", "w/a/b2/e"), "w/a/b2/e");
    EXPECT_EQ(counts_of(resolver).verified, 1u);
    EXPECT_EQ(counts_of(resolver).recent, 0u);
    EXPECT_EQ(counts_of(resolver).searched, 1u);
}

// A created file's parent found by its identity alone, and the file under
// its name there gone or replaced by the time the records are read. Gone,
// the name stands (renamed or removed since: its last component was its
// name there), unless the name was seen to end in a link: the file had
// another name. Replaced, the file there is another.
TEST_F(resolve_sequence, created_file_no_longer_there)
{
    auto identity_removed = [&](const std::string& file) {
        make_file(at(file));
        file_identity identity = identity_at(at(file));
        fs::remove(at(file));
        return identity;
    };
    auto created_with = [&](const char* cwd, const char* written, bool relative_to_descriptor,
                            file_identity own) {
        std::string cwd_path = at(cwd);
        std::string name = named(written);
        return below_scratch(resolve_created(
            resolver, {cwd_path.c_str(), name.c_str(), !relative_to_descriptor,
                       identity_at(at("w/real")), own, 0}));
    };
    file_identity removed = identity_removed("w/real/gone");
    EXPECT_EQ(created_with("elsewhere", "gone", true, removed), "w/real/gone");

    fs::create_symlink("../w/real/gone.conf", at("etc/gone.conf"));
    removed = identity_removed("w/real/gone.conf");
    EXPECT_EQ(created_with("etc", "gone.conf", false, removed), "(null)");

    make_file(at("w/real/replaced"));
    file_identity replaced = identity_at(at("w/real/replaced"));
    make_file(at("w/real/replacement"));
    fs::rename(at("w/real/replacement"), at("w/real/replaced"));
    EXPECT_EQ(created_with("elsewhere", "replaced", true, replaced), "(null)");
    EXPECT_EQ(counts_of(resolver).searched, 1u);
    EXPECT_EQ(counts_of(resolver).unresolved, 2u);
    EXPECT_EQ(counts_of(resolver).searches, 1u) << "the directory found first is remembered";
}

// A bind mount of a directory of the tree, outside it: the name followed
// leads outside, so the first write there is found by a search for the
// file's name and identity; from then on its directory is known by the
// identity the bind mount shows.
TEST_F(resolve_sequence, bind_mount_of_a_tree_directory)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    fs::create_directories(at("bound"));
    ASSERT_EQ(mount(at("w/a/b").c_str(), at("bound").c_str(), nullptr, MS_BIND, nullptr), 0);
    struct unmount {
        std::string point;
        ~unmount() { umount2(point.c_str(), MNT_DETACH); }
    } unmounted{at("bound")};
    EXPECT_EQ(existing(nullptr, "@/bound/e", "w/a/b/e"), "w/a/b/e");
    EXPECT_EQ(counts_of(resolver).searched, 1u);
    EXPECT_EQ(existing(nullptr, "@/bound/e", "w/a/b/e"), "w/a/b/e");
    EXPECT_EQ(existing("bound", "fresh", "w/a/b/fresh"), "w/a/b/fresh");
    EXPECT_EQ(created(nullptr, "@/bound/fresh", "w/a/b", {.own = "w/a/b/fresh"}), "w/a/b/fresh");
    EXPECT_EQ(counts_of(resolver).followed, 3u);
    EXPECT_EQ(counts_of(resolver).searches, 1u);
}

// Where openat2 is refused, the search opens one component at a time and
// finds the same directories.
TEST_F(resolve_sequence, found_with_plain_opens)
{
    resolver_init(resolver, roots, 1, resolver_settings{.plain_opens = true});
    EXPECT_EQ(created("elsewhere", "new", "w/a/b"), "w/a/b/new");
    EXPECT_EQ(existing("elsewhere", "e2", "w/real/e2"), "w/real/e2");
    EXPECT_EQ(created("elsewhere", "new", "w/real/inner"), "w/real/inner/new");
    EXPECT_EQ(counts_of(resolver).searched, 3u);
}

// An identity that is nowhere below the roots is searched for once, until
// the lifetime of an unfound identity has passed in resolutions.
TEST_F(resolve_sequence, unfound_searched_once)
{
    EXPECT_EQ(created("elsewhere", "new", "outside"), "(null)");
    EXPECT_EQ(created("elsewhere", "new", "outside"), "(null)");
    EXPECT_EQ(existing("elsewhere", "f", "outside/f"), "(null)");
    EXPECT_EQ(existing("elsewhere", "f", "outside/f"), "(null)");
    EXPECT_EQ(counts_of(resolver).searches, 2u);
    EXPECT_EQ(counts_of(resolver).unresolved, 4u);
    std::string absolute = at("w/a/b/new");
    for (unsigned long long i = 0; i < memory_sizes{}.unfound_lifetime; ++i)
        resolve_created(resolver, {.name = absolute.c_str()});
    EXPECT_EQ(created("elsewhere", "new", "outside"), "(null)");
    EXPECT_EQ(counts_of(resolver).searches, 3u);
}

}  // namespace
