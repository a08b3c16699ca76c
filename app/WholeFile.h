// A file written whole or not at all: the picture of --plot. The path is
// taken as the bytes it is. Where it leads (through any symbolic links):
//  - a regular file, or nothing yet: the content goes into a new file
//    beside it, which is flushed to the disk and then renamed over it, so
//    the name holds either its old content or the whole new one, never a
//    part (a replaced file keeps its permissions);
//  - a device, a named pipe or a socket: the content is written into it as
//    it stands, never replacing it;
//  - a folder: refused.
// Every write is checked; a failure leaves no new file behind.
//
// Main thread; no Qt.
#pragma once

#include <string>
#include <string_view>

namespace tonwick {

class TWholeFile {
public:
    TWholeFile() = default;
    // Removes the new file unless Commit succeeded.
    ~TWholeFile();
    TWholeFile(const TWholeFile&) = delete;
    TWholeFile& operator=(const TWholeFile&) = delete;

    // Makes ready to write `path`: finds where it leads and creates the new
    // file beside it (or opens the device). False, with the system's reason
    // in *error ("Is a directory", "No such file or directory", ...), when
    // it cannot be written.
    bool Open(const std::string& path, std::string* error);
    // Writes `bytes` as the whole content, once. False with the system's
    // reason in *error; what stood at the path before is then untouched.
    bool Commit(std::string_view bytes, std::string* error);

private:
    void Discard();

    int fd_ = -1;
    std::string target_;     // where the path leads: the name renamed over
    std::string temporary_;  // the new file beside it; empty for a device
    bool replaces_ = false;  // a regular file stands at target_
};

}  // namespace tonwick
