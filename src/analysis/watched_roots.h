// Whether a path lies below one of the watched directories. The kernel sends
// the records of every audit rule to its receiver (and the multicast copy
// carries them all), so a call's records are a write worth reporting only
// when the file is in a watched tree.
#pragma once

#include <string_view>

// Whether `path`, taken lexically (empty and '.' components dropped, each
// '..' taking back the component before it, never above '/'), is one of
// `roots` or lies below one, compared component by component: "/a/bc" is not
// below "/a/b". `roots` are `root_count` absolute directory paths; "/" holds
// every absolute path. A relative path is below none. Reads nothing but the
// texts and allocates nothing, whatever the path's length.
bool below_a_root(const char* const* roots, int root_count, std::string_view path);

// The same for a name as a call's records give it: `name` when absolute,
// else `name` relative to the working directory `base` (an absolute path),
// taken lexically as if joined, without joining them. False for a relative
// name without such a base: it lies nowhere that can be told.
bool joined_below_a_root(const char* const* roots, int root_count, std::string_view base,
                         std::string_view name);
