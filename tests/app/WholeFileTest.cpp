// Tests of the whole-or-nothing file: what each kind of target becomes
// (a new name, a file replaced with its permissions, a link's file, a
// device written into, a folder refused) and a write that fails half-way,
// which leaves the old content and no part of the new one.
#include "app/WholeFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/FileSizeLimit.h"

namespace {

using tonwick::TWholeFile;
namespace fs = std::filesystem;

class WholeFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) / ("tonwick-whole-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    static std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The names in the folder: nothing but what the test put there.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string Write(const std::string& path, const std::string& bytes) {
        TWholeFile file;
        std::string error;
        if (!file.Open(path, &error)) return "open: " + error;
        if (!file.Commit(bytes, &error)) return "commit: " + error;
        return "";
    }

    fs::path dir_;
};

TEST_F(WholeFile, EachKindOfTargetGetsWhatItShould) {
    EXPECT_EQ(Write(Path("new.png"), "picture"), "");
    EXPECT_EQ(Slurp(Path("new.png")), "picture");

    std::ofstream(Path("old.png")) << "old";
    ASSERT_EQ(chmod(Path("old.png").c_str(), 0640), 0);
    EXPECT_EQ(Write(Path("old.png"), "new"), "");
    EXPECT_EQ(Slurp(Path("old.png")), "new");
    EXPECT_EQ(fs::status(Path("old.png")).permissions(), fs::perms(0640)) << "a replaced file keeps its permissions";

    // A link stays a link; the file it leads to is replaced. A dangling
    // one gets its file.
    ASSERT_EQ(symlink("old.png", Path("link.png").c_str()), 0);
    EXPECT_EQ(Write(Path("link.png"), "through"), "");
    EXPECT_TRUE(fs::is_symlink(Path("link.png")));
    EXPECT_EQ(Slurp(Path("old.png")), "through");
    ASSERT_EQ(symlink("later.png", Path("dangling.png").c_str()), 0);
    EXPECT_EQ(Write(Path("dangling.png"), "later"), "");
    EXPECT_EQ(Slurp(Path("later.png")), "later");

    // A device is written into, never replaced.
    ASSERT_EQ(symlink("/dev/full", Path("full.png").c_str()), 0);
    EXPECT_EQ(Write(Path("full.png"), "picture"), std::string("commit: ") + std::strerror(ENOSPC));
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    EXPECT_EQ(Write("/dev/null", "picture"), "");

    fs::create_directory(Path("folder.png"));
    EXPECT_EQ(Write(Path("folder.png"), "picture"), std::string("open: ") + std::strerror(EISDIR));
    EXPECT_EQ(Write(Path("missing/x.png"), "picture"), std::string("open: ") + std::strerror(ENOENT));
    EXPECT_EQ(Names(), (std::vector<std::string>{"dangling.png", "folder.png", "full.png", "later.png", "link.png",
                                                 "new.png", "old.png"}))
        << "no part file is left";
}

// The file system fills half-way (a file-size limit stands in for it).
TEST_F(WholeFile, AWriteThatFailsLeavesTheOldContentAndNoPart) {
    std::ofstream(Path("picture.svg")) << "old";
    TWholeFile file;
    std::string error;
    ASSERT_TRUE(file.Open(Path("picture.svg"), &error)) << error;
    TFileSizeLimit limit(1000);
    ASSERT_TRUE(limit.Ok());
    const bool committed = file.Commit(std::string(5000, 'x'), &error);
    limit.Lift();
    EXPECT_FALSE(committed);
    EXPECT_EQ(error, std::strerror(EFBIG));
    EXPECT_EQ(Slurp(Path("picture.svg")), "old");
    EXPECT_EQ(Names(), std::vector<std::string>{"picture.svg"});
}

// Opened and never committed (the run failed): nothing is left.
TEST_F(WholeFile, AnUncommittedFileLeavesNothing) {
    {
        TWholeFile file;
        std::string error;
        ASSERT_TRUE(file.Open(Path("never.png"), &error)) << error;
    }
    EXPECT_TRUE(Names().empty());
}

}  // namespace
