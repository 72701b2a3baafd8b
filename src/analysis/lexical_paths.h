// Paths as text: components, joining and cleaning, taken lexically (as if no
// symbolic link were on the way). Nothing here touches the file system, and
// every function is bounded by the buffer it writes, whatever the lengths of
// the texts it is given: the names come from the watched programs' records.
#pragma once

#include <climits>
#include <cstddef>
#include <string_view>

#include "common/owned_string.h"

// A path being built: a working directory and a name, each shorter than
// PATH_MAX, fit before cleaning (the resolutions take no longer working
// directory); clean_join() is bounded by it whatever it is given.
struct path_buffer {
    static constexpr std::size_t capacity = 2 * PATH_MAX + 2;
    char text[capacity];
    std::size_t length = 0;

    std::string_view view() const { return {text, length}; }
    const char* c_str() const { return text; }
};

// Calls `each` with every component of `path` in turn, empty ones left out.
template <typename Each>
void for_each_component(std::string_view path, Each each)
{
    std::size_t at = 0;
    while (at < path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > at)
            each(path.substr(at, end - at));
        at = end + 1;
    }
}

// Whether one of the components of `path` is `wanted`.
bool has_component(std::string_view path, std::string_view wanted);

// Absolute, with no empty, '.' or '..' component and no trailing slash.
bool is_clean_absolute(std::string_view path);

// `name` (or, when it is relative, `base` followed by `name`) with the
// empty and '.' components dropped and each '..' taking back the component
// before it, never above '/'. False when the result would be PATH_MAX bytes
// or longer, or would not fit in `out` on the way (then `out` is "/"):
// nothing is assumed of the lengths given. `out` always holds a clean
// absolute path, zero-terminated.
bool clean_join(std::string_view base, std::string_view name, path_buffer& out);

// The last component of a name without its trailing slashes, and what is
// before it (with its slashes, possibly empty): "a/b//c/" is "a/b//" and "c".
struct split_name {
    std::string_view directory;
    std::string_view last;
};
split_name split_last(std::string_view name);

// Whether a last component names a file in a directory: not empty, '.',
// '..' or "/".
bool names_a_file(std::string_view last);

// The directory part of a clean absolute path: "/a/b" is "/a", "/a" is "/".
std::string_view directory_of(std::string_view clean_path);

// `directory` and `last` cleaned and joined, as a copy; null when the path
// would be PATH_MAX bytes or longer, or when memory is short.
owned_string path_in(std::string_view directory, std::string_view last);

// A name of one component, zero-terminated, for the *at calls.
struct component_buffer {
    char text[NAME_MAX + 1];
};

// False (and nothing written) when `name` is longer than NAME_MAX.
bool copy_component(std::string_view name, component_buffer& out);
