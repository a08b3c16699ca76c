// Scratch files of one test process and the CSV records the tests read
// back. Header only.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace tonwick::test {

// The scratch folders a test process made, removed with all they hold when
// that process ends (not a child of it that ends without exec'ing).
class TScratchFolders {
public:
    void Add(const std::string& dir) {
        if (std::find(dirs_.begin(), dirs_.end(), dir) == dirs_.end()) dirs_.push_back(dir);
    }
    ~TScratchFolders() {
        if (getpid() != owner_) return;
        for (const std::string& dir : dirs_) {
            std::error_code error;
            std::filesystem::remove_all(dir, error);
        }
    }

private:
    pid_t owner_ = getpid();
    std::vector<std::string> dirs_;
};

inline TScratchFolders& ScratchFolders() {
    static TScratchFolders folders;
    return folders;
}

// A file of this test process only, in the folder `prefix` + its pid below
// the test's temporary folder (made at the first call, removed when the
// process ends): ctest runs the cases side by side.
inline std::string ProcessScratch(const std::string& prefix, const std::string& name) {
    const std::string dir = ::testing::TempDir() + prefix + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);  // there already after the first call
    ScratchFolders().Add(dir);
    return dir + "/" + name;
}

// RFC 4180 cells of one record without line breaks in its fields (the
// tests' own reading of the format).
inline std::vector<std::string> CsvCells(const std::string& record) {
    std::vector<std::string> cells(1);
    bool quoted = false;
    for (std::size_t i = 0; i < record.size(); ++i) {
        const char c = record[i];
        if (c == '"' && quoted && i + 1 < record.size() && record[i + 1] == '"') {
            cells.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            cells.emplace_back();
        } else {
            cells.back() += c;
        }
    }
    return cells;
}

}  // namespace tonwick::test
