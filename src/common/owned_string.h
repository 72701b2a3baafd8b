// Heap strings owned by exactly one holder. They come from malloc so that an
// allocation failure is a null pointer the caller can act on, not an exception.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

struct free_deleter {
    void operator()(void* p) const { std::free(p); }
};

using owned_string = std::unique_ptr<char, free_deleter>;

// A zero-terminated copy of text; null when memory is short.
inline owned_string copy_string(std::string_view text)
{
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr)
        return nullptr;
    if (!text.empty())
        std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return owned_string(copy);
}
