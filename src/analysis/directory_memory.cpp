/*
 * Two tables share a single allocation, remembered directories and identities not found, and both
 * are searched by linear scans. memory.clock is the time for both: next_resolution advances it,
 * touch stamps a directory with it, and mark_unfound adds the lifetime to it. A stamp of 0 marks a
 * free directory entry, so next_resolution must run before the first remember or touch. With zero
 * counts the scans find nothing.
 */
#include "analysis/directory_memory.h"

#include <algorithm>
#include <cstdlib>
#include <new>

bool memory_init(directory_memory& memory, memory_sizes sizes)
{
    // Releasing first allows a second call on memory in use, and leaves null arrays and zero
    // counts if malloc fails.
    memory_finish(memory);
    // The clamp turns 0 or a negative size into 1 and 100000 into 65536.
    std::size_t known = static_cast<std::size_t>(std::clamp(sizes.directories, 1, 65536));
    std::size_t unfound = static_cast<std::size_t>(std::clamp(sizes.unfound, 1, 65536));
    // The entries of the strictest alignment first, the pointers last.
    static_assert(alignof(known_directory) >= alignof(unfound_identity));
    static_assert(alignof(unfound_identity) >= alignof(known_directory*));
    // No padding is counted: each array ends at a multiple of its own alignment, which suits the
    // next one.
    std::size_t size = known * sizeof(known_directory) + unfound * sizeof(unfound_identity) +
                       known * sizeof(known_directory*);
    void* block = std::malloc(size);
    if (block == nullptr)
        return false;
    memory.block.reset(block);
    memory.known = static_cast<known_directory*>(block);
    for (std::size_t i = 0; i < known; ++i)
        new (&memory.known[i]) known_directory;
    memory.unfound = reinterpret_cast<unfound_identity*>(memory.known + known);
    for (std::size_t i = 0; i < unfound; ++i)
        new (&memory.unfound[i]) unfound_identity;
    // These pointers start uninitialised; known_by_recency writes each slot before reading it.
    memory.order = reinterpret_cast<known_directory**>(memory.unfound + unfound);
    memory.known_count = static_cast<int>(known);
    memory.unfound_count = static_cast<int>(unfound);
    memory.unfound_lifetime = sizes.unfound_lifetime;
    return true;
}

void memory_finish(directory_memory& memory)
{
    // The block's deleter sees only a void pointer, so the owned paths must be destroyed here
    // first.
    for (int i = 0; i < memory.known_count; ++i)
        memory.known[i].~known_directory();
    memory.block.reset();
    memory.known = nullptr;
    memory.order = nullptr;
    memory.unfound = nullptr;
    memory.known_count = memory.unfound_count = 0;
    memory.clock = 0;
}

bool same_identity(file_identity a, file_identity b)
{
    // An unknown identity matches nothing, not even another unknown one.
    return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

known_directory* known_by_identity(directory_memory& memory, file_identity identity)
{
    for (int i = 0; i < memory.known_count; ++i)
        if (memory.known[i].used != 0 && same_identity(memory.known[i].identity, identity))
            return &memory.known[i];
    return nullptr;
}

known_directory* known_by_path(directory_memory& memory, std::string_view path)
{
    // `used` is tested first because a free entry can have a null path, which must not be
    // compared.
    for (int i = 0; i < memory.known_count; ++i)
        if (memory.known[i].used != 0 && path == memory.known[i].path.get())
            return &memory.known[i];
    return nullptr;
}

void touch(directory_memory& memory, known_directory& known)
{
    known.used = memory.clock;
}

void forget(known_directory& known)
{
    known.path.reset();
    // The lowest possible stamp, so remember() takes this entry before an occupied one.
    known.used = 0;
    known.identity = {};
}

void remember(directory_memory& memory, file_identity identity, std::string_view path,
              long long now_ms)
{
    if (!identity.known || memory.known_count == 0)
        return;
    known_directory* slot = known_by_identity(memory, identity);
    if (slot != nullptr && path == slot->path.get()) {
        touch(memory, *slot);
        slot->checked_ms = now_ms;
        return;
    }
    if (slot == nullptr) {
        slot = &memory.known[0];
        // Free entries win through their stamp of 0, and ties go to the lower index: stamps 7, 0,
        // 3, 0 select index 1.
        for (int i = 0; i < memory.known_count; ++i)
            if (memory.known[i].used < slot->used)
                slot = &memory.known[i];
    }
    // Copied before the slot changes, so `path` may even view the text the slot holds.
    owned_string copy = copy_string(path);
    if (!copy) {
        forget(*slot);
        return;
    }
    slot->identity = identity;
    slot->path = std::move(copy);
    slot->checked_ms = now_ms;
    touch(memory, *slot);
}

void next_resolution(directory_memory& memory)
{
    ++memory.clock;
}

int known_by_recency(directory_memory& memory)
{
    int count = 0;
    for (int i = 0; i < memory.known_count; ++i) {
        known_directory& known = memory.known[i];
        if (known.used == 0)
            continue;
        // Insertion sort by falling stamp: 5, 9, 7 becomes 9, 7, 5.
        int at = count++;
        while (at > 0 && memory.order[at - 1]->used < known.used) {
            memory.order[at] = memory.order[at - 1];
            --at;
        }
        memory.order[at] = &known;
    }
    return count;
}

bool recently_unfound(const directory_memory& memory, file_identity identity, bool created)
{
    for (int i = 0; i < memory.unfound_count; ++i) {
        const unfound_identity& unfound = memory.unfound[i];
        // Marked at clock 10 with a lifetime of 4096, an entry gets `until` 4106 and matches
        // through clock 4105.
        if (unfound.until > memory.clock && unfound.created == created &&
            same_identity(unfound.identity, identity))
            return true;
    }
    return false;
}

void mark_unfound(directory_memory& memory, file_identity identity, bool created)
{
    if (memory.unfound_count == 0)
        return;
    // The smallest `until` is replaced, so unused and expired entries go before live ones.
    unfound_identity* slot = &memory.unfound[0];
    for (int i = 0; i < memory.unfound_count; ++i)
        if (memory.unfound[i].until < slot->until)
            slot = &memory.unfound[i];
    *slot = {identity, created, memory.clock + memory.unfound_lifetime};
}
