// Building command lines for the tables: repeated options and argv arrays.
#pragma once

#include <string>
#include <vector>

namespace quillward_test {

using words = std::vector<std::string>;

// `count` copies of an option with numbered arguments: {"-i", "c0", "-i", "c1"...}
// for a separate argument, or {"--ignore=c0", ...} when `option` ends in '='.
inline words repeated(const std::string& option, int count, const std::string& stem = "n")
{
    words out;
    for (int i = 0; i < count; ++i) {
        std::string argument = stem + std::to_string(i);
        if (!option.empty() && option.back() == '=') {
            out.push_back(option + argument);
        } else {
            out.push_back(option);
            out.push_back(argument);
        }
    }
    return out;
}

inline words operator+(words a, const words& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A mutable argv over `args` with argv[0] = "quillward", as getopt wants it.
struct argv_array {
    explicit argv_array(const words& args)
    {
        storage.push_back("quillward");
        storage.insert(storage.end(), args.begin(), args.end());
        for (std::string& s : storage)
            pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
    argv_array(const argv_array&) = delete;
    argv_array& operator=(const argv_array&) = delete;
    int argc() const { return static_cast<int>(pointers.size()) - 1; }
    char** argv() { return pointers.data(); }

    words storage;
    std::vector<char*> pointers;
};

}  // namespace quillward_test
