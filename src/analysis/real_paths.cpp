/*
 * Turns a recorded name into a path by trying the entries of resolution_ways in order until one
 * finds it or gives up. Both public resolve functions share resolve(), which passes one resolution
 * object from way to way and adds to one count per outcome. The state lives in a single block,
 * made by resolver_init and released through its deleter.
 */
#include "analysis/real_paths.h"

#include <cstdlib>
#include <new>
#include <string_view>

#include "analysis/resolution_ways.h"

// The state was built by placement new in a malloc() block, so its destructor is called by hand
// before free().
void resolver_state_deleter::operator()(resolver_state* state) const
{
    memory_finish(state->memory);
    tree_search_finish(state->search);
    state->~resolver_state();
    std::free(state);
}

namespace {

owned_string resolve(path_resolver& resolver, const recorded_name& written, bool created)
{
    resolver_state* state = resolver.state.get();
    if (state == nullptr)
        return nullptr;
    // Advanced for nameless records too, since the lifetimes of identities not found are measured
    // in resolutions.
    next_resolution(state->memory);
    resolution r(resolver, *state, created, written);
    if (written.name == nullptr) {
        // Only a created file's own identity can name it.
        if (created && searched_by_own_identity(r) == step::found) {
            ++state->counts.searched;
            return path_in(r.found, r.found_last);
        }
        ++state->counts.unresolved;
        return nullptr;
    }
    if (!names_a_file(r.parts.last)) {
        ++state->counts.unresolved;
        return nullptr;
    }
    for (int i = 0; i < resolution_way_count; ++i) {
        const way& w = resolution_ways[i];
        step got = w.attempt(r);
        if (got == step::give_up)
            break;
        if (got == step::found) {
            ++(state->counts.*w.counted);
            // An empty found_last means that the way kept the written last component; otherwise
            // the file has another name in the found directory.
            return path_in(r.found, r.found_last.empty() ? r.parts.last : r.found_last);
        }
    }
    ++state->counts.unresolved;
    return nullptr;
}

}  // namespace

bool resolver_init(path_resolver& resolver, const char* const* roots, int root_count,
                   const resolver_settings& settings)
{
    resolver_finish(resolver);
    resolver.roots = roots;
    resolver.root_count = root_count;
    void* block = std::malloc(sizeof(resolver_state));
    if (block == nullptr)
        return false;
    resolver.state.reset(new (block) resolver_state{settings, {}, {}, {}});
    resolver_state& state = *resolver.state;
    tree_search_init(state.search, roots, root_count, settings.search, settings.plain_opens);
    // The state is already owned and its search set up, so on failure the reset can run the full
    // deleter.
    if (!memory_init(state.memory, settings.memory)) {
        resolver.state.reset();
        return false;
    }
    return true;
}

void resolver_finish(path_resolver& resolver)
{
    resolver.state.reset();
}

const resolver_counts& counts_of(const path_resolver& resolver)
{
    // Static, so that the returned reference stays valid when there is no state.
    static constexpr resolver_counts none{};
    return resolver.state ? resolver.state->counts : none;
}

owned_string resolve_created(path_resolver& resolver, const recorded_name& written)
{
    return resolve(resolver, written, true);
}

owned_string resolve_existing(path_resolver& resolver, const recorded_name& written)
{
    return resolve(resolver, written, false);
}
