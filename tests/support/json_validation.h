// Checks files against the JSON Schemas in docs/ with the distribution's
// validator (python3-jsonschema), through tests/support/validate_json.py.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_launcher.h"
#include "test_support.h"

namespace dozaru::test {

inline std::string schema_path(const std::string& name) { return std::string(DOZARU_SOURCE_DIR) + "/docs/" + name; }

// Every file valid against the schema; a .jsonl file line by line.
inline ::testing::AssertionResult valid_against(const std::string& schema, const std::vector<std::string>& files) {
    const std::string script = std::string(DOZARU_SOURCE_DIR) + "/tests/support/validate_json.py";
    std::vector<std::string> words = {script, schema_path(schema)};
    words.insert(words.end(), files.begin(), files.end());
    const ProgramRun run = run_program(DOZARU_PYTHON, words);
    const std::string said = run.out + run.err;
    if (run.status == 0) return ::testing::AssertionSuccess();
    if (said.find("No module named 'jsonschema'") != std::string::npos || run.status == 127)
        return ::testing::AssertionFailure() << "the validator needs " << DOZARU_PYTHON
                                             << " with python3-jsonschema (scripts/setup.sh installs it): " << said;
    return ::testing::AssertionFailure() << "not valid against " << schema << ":\n" << said;
}

}  // namespace dozaru::test
