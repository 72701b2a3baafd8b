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
//   w/a/b/e  w/a/b/fresh  w/a/b2/  w/real/inner/  w/real/e2  w/link -> real/inner
//   w/real/application.conf  w/real/same.conf  w/real/made.conf
//   elsewhere/into -> ../w/a/b  outside/f  wx/ (its name begins with the root's)
// and the links of a read-only root into it, outside it:
//   etc/same.conf -> ../w/real/same.conf    etc/app.conf -> SCRATCH/w/real/application.conf
//   etc/chain.conf -> app.conf              etc/new.conf -> ../w/real/made.conf
//   etc/out.conf -> ../outside/f            dotlink -> w/a/b/e
//   elsewhere/settings.conf -> ../w/real/e2 elsewhere/via -> ../etc
// What else the records say of a name.
struct name_options {
    bool by_descriptor = false;  // relative to a directory descriptor, not to the cwd
    const char* own = nullptr;   // below the scratch: the created file's own identity
    long long uid = 0;
};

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
        std::filesystem::create_directories(at("etc"));
        for (const char* file : {"w/a/b/fresh", "w/real/application.conf", "w/real/same.conf",
                                 "w/real/made.conf"})
            scratch_files::make_file(at(file));
        std::filesystem::create_symlink("../w/real/same.conf", at("etc/same.conf"));
        std::filesystem::create_symlink(at("w/real/application.conf"), at("etc/app.conf"));
        std::filesystem::create_symlink("app.conf", at("etc/chain.conf"));
        std::filesystem::create_symlink("../w/real/made.conf", at("etc/new.conf"));
        std::filesystem::create_symlink("../outside/f", at("etc/out.conf"));
        std::filesystem::create_symlink("w/a/b/e", at("dotlink"));
        std::filesystem::create_symlink("../w/real/e2", at("elsewhere/settings.conf"));
        std::filesystem::create_directory_symlink("../etc", at("elsewhere/via"));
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

    std::string created(const char* cwd, const char* written, const char* parent,
                        name_options options = {})
    {
        std::string cwd_path = cwd ? at(cwd) : "";
        std::string name = named(written);
        return below_scratch(resolve_created(
            resolver, {cwd ? cwd_path.c_str() : nullptr, name.c_str(), !options.by_descriptor,
                       parent ? scratch_files::identity_at(at(parent)) : file_identity{},
                       options.own ? scratch_files::identity_at(at(options.own)) : file_identity{},
                       options.uid}));
    }

    std::string existing(const char* cwd, const char* written, const char* file,
                         name_options options = {})
    {
        std::string cwd_path = cwd ? at(cwd) : "";
        std::string name = named(written);
        return below_scratch(resolve_existing(
            resolver, {cwd ? cwd_path.c_str() : nullptr, name.c_str(), !options.by_descriptor,
                       file ? scratch_files::identity_at(at(file)) : file_identity{},
                       file_identity{}, options.uid}));
    }

    quillward_test::scratch_directory scratch;
    std::string root;
    const char* roots[1] = {};
    path_resolver resolver;
};

using count = unsigned long long resolver_counts::*;
