#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>

namespace dozaru {
namespace {

// The temporaries in progress, where a signal handler can find them without
// taking a lock or touching the heap: fixed slots of fixed size, each
// claimed with an atomic flag. A name too long for a slot is not listed.
constexpr int slot_count = 256;
constexpr std::size_t slot_size = 4096;
struct Slot {
    std::atomic<int> state{0};  // 0 free, 1 being filled, 2 listed
    char name[slot_size];
};
Slot slots[slot_count];

int list_temporary(const std::string& name) {
    if (name.size() >= slot_size) return -1;
    for (int i = 0; i < slot_count; ++i) {
        int free = 0;
        if (slots[i].state.compare_exchange_strong(free, 1)) {
            std::memcpy(slots[i].name, name.c_str(), name.size() + 1);
            slots[i].state.store(2);
            return i;
        }
    }
    return -1;
}

void unlist_temporary(int slot) {
    if (slot >= 0) slots[slot].state.store(0);
}

// The name keeps the target's name as its start, so a folder scan that skips
// ".TIF" names skips it too. It is listed for the signal handler before the
// file exists: a signal between creating and listing (on any thread) would
// leave the file behind. A name that cannot be had is unlisted again.
int create_temporary(const std::string& target, std::string& temporary, int& slot) {
    // One generator per thread: workers create temporaries at the same time.
    thread_local std::minstd_rand generator(static_cast<unsigned>(std::random_device{}()) ^
                                            static_cast<unsigned>(getpid()));
    std::string base = target;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".part-%08x", static_cast<unsigned>(generator()));
        temporary = base + suffix;
        slot = list_temporary(temporary);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) {
            unlist_temporary(slot);
            slot = -1;
        }
        // A target name near the longest a folder allows leaves no room for
        // the suffix: a short hidden name in the same folder, still with ".TIF".
        if (fd < 0 && errno == ENAMETOOLONG && base == target) {
            base = target.substr(0, target.rfind('/') + 1) + ".TIF";
            continue;
        }
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

extern "C" void remove_and_end(int signal) {
    for (Slot& slot : slots)
        if (slot.state.load() == 2) unlink(slot.name);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

void remove_outputs_in_progress_on_signals() {
    struct sigaction action {};
    action.sa_handler = remove_and_end;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    std::signal(SIGXFSZ, SIG_IGN);
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& target, std::string& reason) {
    discard();
    target_ = target;
    // A link in the target's place is replaced, not followed.
    struct stat existing {};
    const bool replaces = lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    if (replaces && access(target.c_str(), W_OK) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    fd_ = create_temporary(target, temporary_, slot_);
    if (fd_ < 0) {
        reason = std::strerror(errno);
        return false;
    }
    pending_ = true;
    if (replaces) fchmod(fd_, existing.st_mode & 07777);
    return true;
}

bool OutputFile::commit(std::string& reason) {
    if (!pending_) {
        reason = "nothing to put in place";
        return false;
    }
    if (fd_ >= 0 && close(fd_) != 0) {
        fd_ = -1;
        reason = std::strerror(errno);
        discard();
        return false;
    }
    fd_ = -1;
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        reason = std::strerror(errno);
        discard();
        return false;
    }
    pending_ = false;
    unlist_temporary(slot_);
    slot_ = -1;
    return true;
}

void OutputFile::discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (pending_) unlink(temporary_.c_str());
    pending_ = false;
    unlist_temporary(slot_);
    slot_ = -1;
}

}  // namespace dozaru
