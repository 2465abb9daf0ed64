// Starts the project's programs (and the validator) from tests and
// benchmarks: words as the argument vector, never through a shell, in a
// folder of the caller's choice, with its streams where the caller wants them.
// POSIX only and free of GoogleTest, so that benchmarks can use it too.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace dozaru::test {

// Where a started program runs and where its streams go.
struct ProgramLaunch {
    std::string folder;                    // empty: the caller's own
    std::vector<std::string> environment;  // "NAME=value", over the caller's environment
    int input = -1, output = -1, errors = -1;  // descriptors; -1: /dev/null
    int ignored_signal = 0;                // ignored in the program, as nohup ignores SIGHUP
};

namespace launcher_detail {

// The caller's environment with `changes` put over it.
inline std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
    std::vector<std::string> all;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('=') + 1);
        bool replaced = false;
        for (const std::string& change : changes) replaced = replaced || change.compare(0, name.size(), name) == 0;
        if (!replaced) all.push_back(text);
    }
    all.insert(all.end(), changes.begin(), changes.end());
    return all;
}

inline std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// A program's argument and environment vectors, built before any fork. Not
// copied or moved: the pointers point into its own strings.
class ProgramVectors {
public:
    ProgramVectors(const std::string& program, const std::vector<std::string>& words,
                   const std::vector<std::string>& environment_changes)
        : arguments_{program}, environment_(environment_with(environment_changes)) {
        arguments_.insert(arguments_.end(), words.begin(), words.end());
        argv_ = pointers_to(arguments_);
        envp_ = pointers_to(environment_);
    }
    ProgramVectors(const ProgramVectors&) = delete;
    ProgramVectors& operator=(const ProgramVectors&) = delete;

    char* const* argv() const { return argv_.data(); }
    char* const* envp() const { return envp_.data(); }

private:
    std::vector<std::string> arguments_, environment_;
    std::vector<char*> argv_, envp_;
};

// In a forked child: the ending signals at their defaults and unblocked,
// whatever the test runner inherited, the streams and folder of `launch`,
// then the program. Only calls that are safe after a fork.
[[noreturn]] inline void become_program(char* const* argv, char* const* envp, const ProgramLaunch& launch) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) {
        struct sigaction action {};
        action.sa_handler = signal == launch.ignored_signal ? SIG_IGN : SIG_DFL;
        sigaction(signal, &action, nullptr);
    }
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || (!launch.folder.empty() && chdir(launch.folder.c_str()) != 0)) _exit(127);
    if (dup2(launch.input >= 0 ? launch.input : null, 0) < 0 || dup2(launch.output >= 0 ? launch.output : null, 1) < 0 ||
        dup2(launch.errors >= 0 ? launch.errors : null, 2) < 0)
        _exit(127);
    execve(argv[0], argv, envp);
    _exit(127);
}

}  // namespace launcher_detail

// In a child the caller has forked itself (to wait for it with its own
// counters): becomes `program` with `words`. Never returns; a program that
// cannot be executed ends with status 127.
[[noreturn]] inline void exec_program(const std::string& program, const std::vector<std::string>& words,
                                      const ProgramLaunch& launch = {}) {
    const launcher_detail::ProgramVectors vectors(program, words, launch.environment);
    launcher_detail::become_program(vectors.argv(), vectors.envp(), launch);
}

// Starts `program` with `words` after its name; the caller waits for it.
// Returns -1 when no process starts; a program that cannot be executed ends
// with status 127.
inline pid_t start_program(const std::string& program, const std::vector<std::string>& words,
                           const ProgramLaunch& launch = {}) {
    // Built before the fork: the child may only make calls that are safe there.
    const launcher_detail::ProgramVectors vectors(program, words, launch.environment);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) launcher_detail::become_program(vectors.argv(), vectors.envp(), launch);
    return child;
}

// The wait status of a started program once it has ended.
inline int wait_for_program(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// What a whole run gave: its exit status (128 + the signal's number when a
// signal ended it) and both of its streams.
struct ProgramRun {
    int status = -1;
    bool timed_out = false;
    std::string out, err;
};

struct ProgramInput {
    std::string folder;
    std::string input;                     // all of standard input
    std::vector<std::string> environment;  // "NAME=value"
    std::chrono::seconds timeout{90};      // then the program is killed
};

// Runs `program` to its end, capturing what it writes. A program still
// running at the timeout is killed, so that a hang fails one test instead of
// stalling the whole run.
inline ProgramRun run_program(const std::string& program, const std::vector<std::string>& words,
                              const ProgramInput& given = {}) {
    ProgramRun run;
    // Standard input from an unnamed file: no writer to block while the
    // program has not read it yet.
    std::FILE* input = std::tmpfile();
    int out_pipe[2], err_pipe[2];
    if (input == nullptr) return run;
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        std::fclose(input);
        return run;
    }
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        std::fclose(input);
        return run;
    }
    std::fwrite(given.input.data(), 1, given.input.size(), input);
    std::fflush(input);
    std::rewind(input);

    ProgramLaunch launch;
    launch.folder = given.folder;
    launch.environment = given.environment;
    launch.input = fileno(input);
    launch.output = out_pipe[1];
    launch.errors = err_pipe[1];
    const pid_t child = start_program(program, words, launch);
    close(out_pipe[1]);
    close(err_pipe[1]);
    std::fclose(input);
    if (child < 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        return run;
    }

    const auto deadline = std::chrono::steady_clock::now() + given.timeout;
    pollfd streams[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* texts[2] = {&run.out, &run.err};
    for (int open_streams = 2; open_streams > 0;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.timed_out = true;
            kill(child, SIGKILL);
            break;
        }
        if (poll(streams, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (int k = 0; k < 2; ++k) {
            if (streams[k].fd < 0 || streams[k].revents == 0) continue;
            char buffer[4096];
            const ssize_t got = read(streams[k].fd, buffer, sizeof buffer);
            if (got > 0) {
                texts[k]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(streams[k].fd);
                streams[k].fd = -1;
                --open_streams;
            }
        }
    }
    for (const pollfd& stream : streams)
        if (stream.fd >= 0) close(stream.fd);
    const int status = wait_for_program(child);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (run.timed_out) run.status = -1;
    return run;
}

}  // namespace dozaru::test
