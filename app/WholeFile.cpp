// Whole-or-nothing files over POSIX calls. See WholeFile.h.
#include "app/WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <random>

namespace tonwick {
namespace {

// Symbolic links followed at most, as the kernel does (ELOOP beyond).
constexpr int MaxLinks = 40;
// Tries at a free name for the new file.
constexpr int MaxNameTries = 100;

std::string Folder(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows `path` through its symbolic links to what it names (which need
// not exist); false with errno set when a link cannot be read or they loop.
bool Resolve(const std::string& path, std::string* resolved, struct stat* info, bool* exists) {
    std::string current = path;
    for (int links = 0; links <= MaxLinks; ++links) {
        if (::lstat(current.c_str(), info) != 0) {
            if (errno != ENOENT) return false;
            *exists = false;
            *resolved = current;
            return true;
        }
        if (!S_ISLNK(info->st_mode)) {
            *exists = true;
            *resolved = current;
            return true;
        }
        char target[PATH_MAX];
        const ssize_t n = ::readlink(current.c_str(), target, sizeof target - 1);
        if (n < 0) return false;
        const std::string link(target, static_cast<std::size_t>(n));
        current = link.front() == '/' ? link : Folder(current).append("/").append(link);
    }
    errno = ELOOP;
    return false;
}

bool Fail(std::string* error, int code) {
    if (error) *error = std::strerror(code);
    return false;
}

}  // namespace

TWholeFile::~TWholeFile() { Discard(); }

void TWholeFile::Discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

bool TWholeFile::Open(const std::string& path, std::string* error) {
    Discard();
    struct stat info {};
    bool exists = false;
    if (path.empty()) return Fail(error, ENOENT);
    if (!Resolve(path, &target_, &info, &exists)) return Fail(error, errno);
    if (exists && S_ISDIR(info.st_mode)) return Fail(error, EISDIR);
    replaces_ = exists && S_ISREG(info.st_mode);
    if (exists && !replaces_) {
        // A device or a pipe is written into, never replaced.
        fd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        return fd_ >= 0 || Fail(error, errno);
    }
    // A new name beside the target, in its folder, so that the rename
    // stays on one file system. It is created with the permissions a new
    // file gets (0666 less the umask); a replaced file's are set at Commit.
    std::random_device seed;
    std::mt19937 random(seed());
    for (int tries = 0; tries < MaxNameTries; ++tries) {
        temporary_ = Folder(target_) + "/." + BaseName(target_) + "." + std::to_string(random() % 1000000) + ".part";
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            if (replaces_) ::fchmod(fd_, info.st_mode & 07777);
            return true;
        }
        if (errno != EEXIST) break;
    }
    const int code = errno;
    temporary_.clear();
    return Fail(error, code);
}

bool TWholeFile::Commit(std::string_view bytes, std::string* error) {
    if (fd_ < 0) return Fail(error, EBADF);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int code = n < 0 ? errno : EIO;
            Discard();
            return Fail(error, code);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (temporary_.empty()) {
        // A device: its close may report a failed write too.
        const int closed = ::close(fd_);
        fd_ = -1;
        return closed == 0 || Fail(error, errno);
    }
    // On the disk before the name points at it, and every error seen.
    int code = ::fsync(fd_) == 0 ? 0 : errno;
    if (::close(fd_) != 0 && code == 0) code = errno;
    fd_ = -1;
    if (code != 0) {
        Discard();
        return Fail(error, code);
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int renameCode = errno;
        Discard();
        return Fail(error, renameCode);
    }
    temporary_.clear();
    return true;
}

}  // namespace tonwick
