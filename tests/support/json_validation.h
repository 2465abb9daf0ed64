// Checks files against the JSON Schemas in docs/ with the distribution's
// validator (python3-jsonschema), through tests/support/validate_json.py.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace dozaru::test {

inline std::string schema_path(const std::string& name) { return std::string(DOZARU_SOURCE_DIR) + "/docs/" + name; }

// Every file valid against the schema; a .jsonl file line by line.
inline ::testing::AssertionResult valid_against(const std::string& schema, const std::vector<std::string>& files) {
    TempDir capture;
    const std::string output = capture.file("validator");
    const std::string script = std::string(DOZARU_SOURCE_DIR) + "/tests/support/validate_json.py";
    std::vector<std::string> words = {DOZARU_PYTHON, script, schema_path(schema)};
    words.insert(words.end(), files.begin(), files.end());
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(out, 2);
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const std::string said = read_file(output);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
    if (said.find("No module named 'jsonschema'") != std::string::npos || (WIFEXITED(status) && WEXITSTATUS(status) == 127))
        return ::testing::AssertionFailure() << "the validator needs " << DOZARU_PYTHON
                                             << " with python3-jsonschema (scripts/setup.sh installs it): " << said;
    return ::testing::AssertionFailure() << "not valid against " << schema << ":\n" << said;
}

}  // namespace dozaru::test
