// One allocation holding a record followed by copies of some strings, each
// zero-terminated: the remembered paths and the pending checks are made so,
// which halves their allocations and keeps a record and its names together.
// malloc, not new: a failure is a null pointer the caller acts on.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

// A T built in place at the start of a block, followed by the N texts; each
// copy's address goes to the matching entry of `copies`. Null, with nothing
// allocated, when memory is short.
template <typename T, std::size_t N>
T* new_with_strings(const std::string_view (&texts)[N], const char* (&copies)[N])
{
    std::size_t size = sizeof(T);
    for (std::string_view text : texts)
        size += text.size() + 1;
    void* block = std::malloc(size);
    if (block == nullptr)
        return nullptr;
    T* record = new (block) T;
    char* next = reinterpret_cast<char*>(record + 1);
    for (std::size_t i = 0; i < N; ++i) {
        if (!texts[i].empty())
            std::memcpy(next, texts[i].data(), texts[i].size());
        next[texts[i].size()] = '\0';
        copies[i] = next;
        next += texts[i].size() + 1;
    }
    return record;
}

// Destroys the record and frees its block.
template <typename T>
void delete_with_strings(T* record)
{
    record->~T();
    std::free(record);
}
