// The few C++ runtime pieces the daemon's executable needs, so that it links
// without libstdc++. That library's allocation and bounds-check functions
// throw, and to throw they bring the unwinder, the exception classes with
// std::string and the terminate handler with its name demangler: half of
// the executable, in a daemon compiled without exceptions that never throws.
//
// Linked into the executable only (not into the layer libraries): the tests
// and benchmarks use libstdc++ as it is. The daemon allocates with the
// nothrow forms and checks for null; a plain new that finds no memory has
// nobody to throw to, so it aborts, as libstdc++'s would without a handler.
#include <cstddef>
#include <cstdlib>
#include <new>

namespace std {
const nothrow_t nothrow{};

// What the standard headers call when a string_view bound check fails
// (substr, at, copy past the end): a bug in the daemon, never input.
[[noreturn]] void __throw_out_of_range_fmt(const char*, ...)
{
    std::abort();
}
}  // namespace std

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc(size != 0 ? size : 1);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc(size != 0 ? size : 1);
}

void* operator new(std::size_t size)
{
    void* memory = std::malloc(size != 0 ? size : 1);
    if (memory == nullptr)
        std::abort();
    return memory;
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}

// A pure virtual function called during construction or destruction.
extern "C" void __cxa_pure_virtual()
{
    std::abort();
}
