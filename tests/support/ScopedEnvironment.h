// The environment of a test for one scope: variables set or unset and given
// back as they were (TScopedEnvironment), and a settings folder of the
// test's own (TPrivateSettings: XDG_CONFIG_HOME in a new, empty folder,
// removed afterwards), so that no test reads or
// writes the user's settings. Header only, standard library.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tonwick::test {

class TScopedEnvironment {
public:
    using TValues = std::map<std::string, std::optional<std::string>>;  // nullopt: unset

    TScopedEnvironment() = default;
    explicit TScopedEnvironment(const TValues& values) {
        for (const auto& [name, value] : values) Set(name, value);
    }
    TScopedEnvironment(const std::string& name, const std::optional<std::string>& value) { Set(name, value); }
    TScopedEnvironment(const TScopedEnvironment&) = delete;
    TScopedEnvironment& operator=(const TScopedEnvironment&) = delete;
    ~TScopedEnvironment() { Restore(); }

    // Sets `name` to `value` (unsets it for nullopt); the scope gives back
    // what it was before the first Set of it.
    void Set(const std::string& name, const std::optional<std::string>& value) {
        bool known = false;
        for (const auto& saved : saved_) known = known || saved.first == name;
        if (!known) {
            const char* old = ::getenv(name.c_str());
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        }
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

    // Gives every variable back as it was; the scope then holds none.
    void Restore() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
        saved_.clear();
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class TPrivateSettings {
public:
    // A new temporary folder.
    TPrivateSettings() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tonwick-settings-XXXXXX").string();
        if (::mkdtemp(pattern.data())) Use(pattern);
    }
    // The folder `folder`, emptied first: one that stays the same for the
    // whole test process (Qt settles where the settings live at their
    // first use).
    explicit TPrivateSettings(const std::string& folder) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        if (std::filesystem::create_directories(folder, ignored)) Use(folder);
    }
    TPrivateSettings(const TPrivateSettings&) = delete;
    TPrivateSettings& operator=(const TPrivateSettings&) = delete;
    ~TPrivateSettings() {
        environment_.Restore();
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }

    // False when no folder could be made (XDG_CONFIG_HOME is then as it was).
    bool IsValid() const { return !folder_.empty(); }
    // The folder XDG_CONFIG_HOME names, and the program's settings file in it.
    const std::string& Folder() const { return folder_; }
    std::string File() const { return folder_ + "/tonwick/tonwick.conf"; }

private:
    void Use(const std::string& folder) {
        folder_ = folder;
        environment_.Set("XDG_CONFIG_HOME", folder_);
    }

    std::string folder_;
    TScopedEnvironment environment_;
};

}  // namespace tonwick::test
