#pragma once

// Runs a program as a child process for the benchmarks that measure the player as a whole: its
// standard output goes to /dev/null, the environment is the benchmark's own with extra entries
// in front, and what the child cost is read from its resource use when it ends.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

struct CHILDRUN {
    bool Ok = false;          // started and ended with 0
    double WallSeconds = 0;   // from the start to the end
    double CpuSeconds = 0;    // user and system time of all its threads
    long ContextSwitches = 0; // voluntary and involuntary, of all its threads
};

inline CHILDRUN RunChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                                const std::vector<std::string>& extraEnvironment, const std::string& folder) {
    std::vector<std::string> environment = extraEnvironment;
    for (char** variable = environ; *variable != nullptr; ++variable) environment.emplace_back(*variable);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& entry : args) argv.push_back(entry.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    CHILDRUN run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return run;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    run.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.WallSeconds = elapsed.count();
    run.CpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    run.ContextSwitches = usage.ru_nvcsw + usage.ru_nivcsw;
    return run;
}
