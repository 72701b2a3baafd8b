/*
 * Cleans, joins and splits paths purely as text. clean_join does the main work: it feeds
 * components one by one into a fixed buffer, and path_in copies its result to the heap. The
 * splitting functions return views into their argument, which must outlive them.
 */
#include "analysis/lexical_paths.h"

#include <cstring>

bool has_component(std::string_view path, std::string_view wanted)
{
    bool found = false;
    for_each_component(path, [&](std::string_view component) { found |= component == wanted; });
    return found;
}

bool is_clean_absolute(std::string_view path)
{
    // The size test also rejects "/" itself.
    if (path.size() < 2 || path.front() != '/' || path.back() == '/' ||
        path.find("//") != std::string_view::npos)
        return false;
    return !has_component(path, ".") && !has_component(path, "..");
}

bool clean_join(std::string_view base, std::string_view name, path_buffer& out)
{
    out.length = 0;
    bool fits = true;
    auto add = [&](std::string_view component) {
        if (!fits || component == ".")
            return;
        if (component == "..") {
            // Cuts back through the last slash: "/a/b" shrinks from length 4 to 2, leaving "/a".
            // At length 0 nothing is removed.
            while (out.length > 0 && out.text[--out.length] != '/') {
            }
            return;
        }
        // The slash, the component and the terminating zero.
        if (component.size() + 2 > path_buffer::capacity - out.length) {
            // Later components are ignored from here on, so a following '..' cannot make the join
            // succeed again.
            fits = false;
            return;
        }
        out.text[out.length++] = '/';
        std::memcpy(out.text + out.length, component.data(), component.size());
        out.length += component.size();
    };
    if (name.empty() || name.front() != '/')
        for_each_component(base, add);
    for_each_component(name, add);
    if (!fits || out.length == 0) {
        out.length = 0;
        out.text[out.length++] = '/';
    }
    out.text[out.length] = '\0';
    return fits && out.length < PATH_MAX;
}

split_name split_last(std::string_view name)
{
    // Stopping at one character keeps a lone "/", which then splits into "/" and an empty last
    // component.
    while (name.size() > 1 && name.back() == '/')
        name.remove_suffix(1);
    std::size_t slash = name.rfind('/');
    if (slash == std::string_view::npos)
        return {{}, name};
    return {name.substr(0, slash + 1), name.substr(slash + 1)};
}

bool names_a_file(std::string_view last)
{
    return !last.empty() && last != "." && last != ".." && last != "/";
}

std::string_view directory_of(std::string_view clean_path)
{
    std::size_t slash = clean_path.rfind('/');
    // A slash at index 0 is the root and must be kept.
    return slash == 0 ? clean_path.substr(0, 1) : clean_path.substr(0, slash);
}

owned_string path_in(std::string_view directory, std::string_view last)
{
    path_buffer joined;
    if (!clean_join(directory, last, joined))
        return nullptr;
    return copy_string(joined.view());
}

bool copy_component(std::string_view name, component_buffer& out)
{
    if (name.size() > NAME_MAX)
        return false;
    std::memcpy(out.text, name.data(), name.size());
    out.text[name.size()] = '\0';
    return true;
}
