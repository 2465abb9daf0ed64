// What the benchmarks that time whole dozaru-convert runs share.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../tests/support/program_launcher.h"

// In a forked child: becomes dozaru-convert with words, run in folder, its
// standard output thrown away and its errors on the terminal. Never returns.
[[noreturn]] inline void exec_convert(const std::vector<std::string>& words, const std::filesystem::path& folder) {
    dozaru::test::ProgramLaunch launch;
    launch.folder = folder.string();
    launch.errors = STDERR_FILENO;
    dozaru::test::exec_program(DOZARU_CONVERT, words, launch);
}
