// Starting the program under test as a child process with its standard
// output on a descriptor of the test's choosing (a pipe, a pseudo-terminal,
// /dev/full) and waiting for it with a timeout. Header only (target
// tonwick_test_process); the live tests' TChild and the console tests use it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tonwick::test {

// Starts `args` (args[0] the program's path) with standard input from
// /dev/null, standard output on `stdoutFd`, standard error into the file
// `errPath` (created or emptied) and this process's environment. With
// `ownGroup` the child leads a process group of its own in this session,
// so that job-control signals (SIGTSTP) act on it as they would on a job
// that a shell started. The pid, or -1 with a text in *error.
inline pid_t SpawnChild(const std::vector<std::string>& args, int stdoutFd, const std::string& errPath, bool ownGroup,
                        std::string* error) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    argv.reserve(copy.size() + 1);
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        if (error) *error = "could not start " + args[0] + ": " + std::strerror(rc);
        return -1;
    }
    return pid;
}

// Waits up to `timeout` for the child `pid` to end and reaps it: its wait
// status, or nullopt while it still runs.
inline std::optional<int> WaitForExit(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// "exit status 1", "killed by signal 3": a wait status for a failure's message.
inline std::string DescribeWaitStatus(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    if (WIFSTOPPED(status)) return "stopped by signal " + std::to_string(WSTOPSIG(status));
    return "wait status " + std::to_string(status);
}

}  // namespace tonwick::test
