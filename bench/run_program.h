// What the benchmarks that time whole dozaru-convert runs share.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

// In a forked child: becomes dozaru-convert with words, run in folder, its
// standard output thrown away. Never returns.
[[noreturn]] inline void exec_convert(const std::vector<std::string>& words, const std::filesystem::path& folder) {
    if (chdir(folder.c_str()) != 0) _exit(127);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    std::vector<char*> argv = {const_cast<char*>(DOZARU_CONVERT)};
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execv(DOZARU_CONVERT, argv.data());
    _exit(127);
}
