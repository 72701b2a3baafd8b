// The resolver's tests' tree: a scratch directory with one watched root and
// a resolver over it, with names and results written below the scratch.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "analysis/real_paths.h"
#include "scratch_directory.h"
#include "scratch_files.h"

// A scratch tree with one watched root, "w":
//   w/a/b/e  w/a/b2/  w/real/inner/  w/real/e2  w/link -> real/inner
//   elsewhere/into -> ../w/a/b  outside/f  wx/ (its name begins with the root's)
class resolve_fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.ok());
        std::filesystem::create_directories(at("w/a/b"));
        std::filesystem::create_directories(at("w/a/b2"));
        std::filesystem::create_directories(at("w/real/inner"));
        std::filesystem::create_directories(at("elsewhere"));
        std::filesystem::create_directories(at("outside"));
        scratch_files::make_file(at("w/a/b/e"));
        scratch_files::make_file(at("w/real/e2"));
        scratch_files::make_file(at("outside/f"));
        std::filesystem::create_directory_symlink("real/inner", at("w/link"));
        std::filesystem::create_directory_symlink("../w/a/b", at("elsewhere/into"));
        std::filesystem::create_directories(at("wx"));
        root = at("w");
        roots[0] = root.c_str();
        resolver_init(resolver, roots, 1);
    }
    void TearDown() override { resolver_finish(resolver); }

    std::string at(const std::string& below) const { return scratch / below; }

    // `written` with a leading '@' standing for the scratch directory.
    std::string named(const char* written) const
    {
        return written[0] == '@' ? scratch.path() + (written + 1) : written;
    }

    // The result as a path below the scratch directory; "(null)" when none.
    std::string below_scratch(const owned_string& path) const
    {
        if (!path)
            return "(null)";
        std::string text = path.get();
        std::string prefix = scratch.path() + "/";
        return text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size()) : text;
    }

    std::string created(const char* cwd, const char* written, const char* parent)
    {
        std::string cwd_path = cwd ? at(cwd) : "";
        return below_scratch(resolve_created(resolver, cwd ? cwd_path.c_str() : nullptr,
                                             named(written).c_str(),
                                             parent ? scratch_files::identity_at(at(parent)) : file_identity{}));
    }

    std::string existing(const char* cwd, const char* written, const char* file)
    {
        std::string cwd_path = cwd ? at(cwd) : "";
        return below_scratch(resolve_existing(resolver, cwd ? cwd_path.c_str() : nullptr,
                                              named(written).c_str(),
                                              file ? scratch_files::identity_at(at(file)) : file_identity{}));
    }

    quillward_test::scratch_directory scratch;
    std::string root;
    const char* roots[1] = {};
    path_resolver resolver;
};

using count = unsigned long long resolver_counts::*;
