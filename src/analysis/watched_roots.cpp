#include "analysis/watched_roots.h"

#include <cstddef>

namespace {

// The components of a path one after the other, empty ones left out, with a
// step back to the one before (the roots only, for '..').
struct component_cursor {
    std::string_view path;
    std::size_t at = 0;  // where the current component starts

    // The component at `at`; empty at the end.
    std::string_view current() const
    {
        std::size_t end = path.find('/', at);
        return path.substr(at, (end == std::string_view::npos ? path.size() : end) - at);
    }
    void skip_slashes()
    {
        while (at < path.size() && path[at] == '/')
            ++at;
    }
    void next()
    {
        at += current().size();
        skip_slashes();
    }
    // To the start of the component before the one at `at` (or before the end).
    void back()
    {
        std::size_t end = at;
        while (end > 0 && path[end - 1] == '/')
            --end;
        while (end > 0 && path[end - 1] != '/')
            --end;
        at = end;
    }
};

std::size_t component_count(std::string_view path)
{
    std::size_t count = 0;
    component_cursor cursor{path};
    cursor.skip_slashes();
    for (; cursor.at < path.size(); cursor.next())
        ++count;
    return count;
}

// The lexical form of a path is kept only as its depth and how many of its
// leading components match the root's: a component added at depth d matches
// when every one before it does and it equals the root's d-th; a '..' takes
// the depth back, and the match with it.
struct lexical_walk {
    std::string_view root;
    std::size_t wanted = 0;  // the root's components
    component_cursor in_root;  // at the root's component number `matched`
    std::size_t depth = 0;
    std::size_t matched = 0;

    explicit lexical_walk(std::string_view root_path)
        : root(root_path), wanted(component_count(root_path)), in_root{root_path}
    {
        in_root.skip_slashes();
    }

    // The components of `path`, after those fed before.
    void feed(std::string_view path)
    {
        component_cursor in_path{path};
        in_path.skip_slashes();
        for (; in_path.at < path.size(); in_path.next()) {
            std::string_view component = in_path.current();
            if (component == ".")
                continue;
            if (component == "..") {
                if (depth == 0)
                    continue;
                --depth;
                if (matched > depth) {
                    matched = depth;
                    in_root.back();
                }
                continue;
            }
            if (matched == depth && matched < wanted && component == in_root.current()) {
                ++matched;
                in_root.next();
            }
            ++depth;
        }
    }

    bool below() const { return matched == wanted; }
};

bool usable_root(const char* root)
{
    return root != nullptr && root[0] == '/';
}

}  // namespace

bool joined_below_a_root(const char* const* roots, int root_count, std::string_view base,
                         std::string_view name)
{
    if (name.empty())
        return false;
    bool absolute = name.front() == '/';
    if (!absolute && (base.empty() || base.front() != '/'))
        return false;
    for (int i = 0; i < root_count; ++i) {
        if (!usable_root(roots[i]))
            continue;
        lexical_walk walk(roots[i]);
        if (!absolute)
            walk.feed(base);
        walk.feed(name);
        if (walk.below())
            return true;
    }
    return false;
}

bool below_a_root(const char* const* roots, int root_count, std::string_view path)
{
    // An absolute path needs no base; a relative one has none, so lies nowhere.
    return joined_below_a_root(roots, root_count, {}, path);
}
