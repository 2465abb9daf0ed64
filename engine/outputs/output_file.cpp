#include "outputs/output_file.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

#include "outputs/output_plan.h"

namespace dozaru {
namespace {

// The signals after which a run removes its temporaries before it ends.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The temporaries in progress, where a signal handler can find them without
// taking a lock or touching the heap: fixed slots of fixed size. A slot is
// claimed while its name is written and its file created, and listed from
// then until the file is renamed or removed. A run has at most 256 workers,
// each with one output open at a time.
constexpr int slot_count = 1024;
constexpr std::size_t slot_size = 4096;
enum SlotState : int { slot_free, slot_claimed, slot_listed };
struct Slot {
    std::atomic<int> state{slot_free};
    char name[slot_size];
};
Slot slots[slot_count];

// Set by the handler before it looks at any slot: from then on no slot is
// claimed, so no temporary is created and no listed name is overwritten
// while the handler reads it.
std::atomic<bool> ending{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler reads these");

// Keeps the ending signals away from this thread while it holds a claimed
// slot: the handler waits for claimed slots, and must not wait for its own.
class EndingSignalsHeld {
public:
    EndingSignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int signal : ending_signals) sigaddset(&held, signal);
        pthread_sigmask(SIG_BLOCK, &held, &before_);
    }
    ~EndingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

private:
    sigset_t before_;
};

// A free slot, claimed; -1 when the run is ending or every slot is taken.
int claim_slot() {
    for (int i = 0; i < slot_count; ++i) {
        int expected = slot_free;
        if (slots[i].state.compare_exchange_strong(expected, slot_claimed)) {
            // Claimed before the flag is read, and the handler sets the flag
            // before it reads a slot: either the handler sees this claim and
            // waits for it, or this thread sees the flag and stops.
            if (ending.load()) {
                slots[i].state.store(slot_free);
                errno = EINTR;
                return -1;
            }
            return i;
        }
    }
    errno = EMFILE;
    return -1;
}

void free_slot(int slot) {
    if (slot >= 0) slots[slot].state.store(slot_free);
}

// Creates the temporary under a name written into the claimed slot first, so
// that the handler, which waits while the slot is claimed, finds every file
// that exists. A folder run knows the name as a temporary (is_temporary_name).
int create_temporary(const std::string& target, int slot, std::string& temporary) {
    // One generator per thread: workers create temporaries at the same time.
    thread_local std::minstd_rand generator(static_cast<unsigned>(std::random_device{}()) ^
                                            static_cast<unsigned>(getpid()));
    std::string base = target;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = temporary_name(base, static_cast<std::uint32_t>(generator()));
        // Longer than the system takes a path anyway.
        if (temporary.size() >= slot_size) {
            errno = ENAMETOOLONG;
            return -1;
        }
        std::memcpy(slots[slot].name, temporary.c_str(), temporary.size() + 1);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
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
    const int saved_errno = errno;
    ending.store(true);
    for (Slot& slot : slots) {
        // A claimed slot is a name being written or a file being created, on
        // a thread that holds these signals: wait for its outcome.
        int state;
        while ((state = slot.state.load()) == slot_claimed) poll(nullptr, 0, 1);
        // Listed: the file may exist (or was just renamed: then nothing is removed).
        if (state == slot_listed) unlink(slot.name);
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    // Held until this handler returns, then the process ends as the signal would.
    raise(signal);
    errno = saved_errno;
}

std::atomic<bool> syncing{true};

// The folder's entry of a file just renamed into it, on the disk. A file
// system that cannot flush a folder (some give EINVAL) still has the file.
void sync_folder_of(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// The mark of the outputs this thread commits; none outside an OutputsMadeBy.
thread_local const std::string* outputs_made_by = nullptr;

// A file system without user attributes, a quota or a full disk: the output
// goes in place unmarked, and "-update" makes it again next time.
void mark_made(const std::string& temporary) {
    if (outputs_made_by == nullptr) return;
    setxattr(temporary.c_str(), made_attribute, outputs_made_by->data(), outputs_made_by->size(), 0);
}

}  // namespace

OutputsMadeBy::OutputsMadeBy(std::string made) : made_(std::move(made)), before_(outputs_made_by) {
    outputs_made_by = &made_;
}

OutputsMadeBy::~OutputsMadeBy() { outputs_made_by = before_; }

OutputMark read_output_mark(const std::string& output) {
    OutputMark mark;
    // A fingerprint is 64 characters; anything much longer is no mark of ours.
    char text[256];
    const ssize_t length = getxattr(output.c_str(), made_attribute, text, sizeof text);
    if (length >= 0)
        mark.made = std::string(text, static_cast<std::size_t>(length));
    else
        mark.unsupported = errno == ENOTSUP;
    return mark;
}

void remove_outputs_in_progress_on_signals() {
    struct sigaction action {};
    action.sa_handler = remove_and_end;
    sigemptyset(&action.sa_mask);
    for (int signal : ending_signals) sigaddset(&action.sa_mask, signal);
    for (int signal : ending_signals) {
        // A signal ignored by whoever started the run (nohup, a background
        // job of a script) stays ignored.
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
    std::signal(SIGXFSZ, SIG_IGN);
}

void set_outputs_synced(bool synced) { syncing.store(synced); }
bool outputs_synced() { return syncing.load(); }

OutputFile::~OutputFile() { discard(); }

void OutputFile::release_descriptor() {
    if (fd_ >= 0 && syncing.load()) kept_ = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    fd_ = -1;
}

WriteResult OutputFile::open(const std::string& target) {
    discard();
    target_ = target;
    // A link in the target's place is replaced, not followed.
    struct stat existing {};
    const bool replaces = lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    if (replaces && access(target.c_str(), W_OK) != 0) return system_failure(errno, WriteKind::cannot_create);
    {
        const EndingSignalsHeld held;
        slot_ = claim_slot();
        if (slot_ < 0) return write_failure(errno == EINTR ? WriteKind::run_ending : WriteKind::too_many_files);
        fd_ = create_temporary(target, slot_, temporary_);
        const int error = errno;
        slots[slot_].state.store(fd_ >= 0 ? slot_listed : slot_free);
        if (fd_ < 0) {
            slot_ = -1;
            return system_failure(error, WriteKind::cannot_create);
        }
    }
    pending_ = true;
    // The earlier file's permission bits, without set-user-ID and
    // set-group-ID: those would lend the owner's rights to new contents.
    if (replaces) fchmod(fd_, existing.st_mode & 07777 & ~(S_ISUID | S_ISGID));
    return {};
}

WriteResult OutputFile::commit() {
    if (!pending_) return write_failure(WriteKind::io_error, "nothing to put in place");
    const bool synced = syncing.load();
    if (synced) {
        // A released descriptor that could not be copied: the file opened again.
        const int fd = fd_ >= 0 ? fd_ : kept_ >= 0 ? kept_ : ::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        const bool flushed = fd >= 0 && fsync(fd) == 0;
        const int error = errno;
        if (fd >= 0 && fd != fd_ && fd != kept_) close(fd);
        if (!flushed) {
            const WriteResult failed = system_failure(error);
            discard();
            return failed;
        }
    }
    if (kept_ >= 0) close(kept_);
    kept_ = -1;
    if (fd_ >= 0 && close(fd_) != 0) {
        fd_ = -1;
        const WriteResult failed = system_failure(errno);
        discard();
        return failed;
    }
    fd_ = -1;
    mark_made(temporary_);
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const WriteResult failed = system_failure(errno);
        discard();
        return failed;
    }
    pending_ = false;
    free_slot(slot_);
    slot_ = -1;
    if (synced) sync_folder_of(target_);
    return {};
}

void OutputFile::discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (kept_ >= 0) close(kept_);
    kept_ = -1;
    if (pending_) unlink(temporary_.c_str());
    pending_ = false;
    free_slot(slot_);
    slot_ = -1;
}

WriteResult write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return system_failure(errno);
        }
        // A regular file that takes nothing is full, though no error is given.
        if (written == 0) return system_failure(ENOSPC);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

WriteResult write_whole_file(const std::string& target, std::string_view bytes) {
    OutputFile file;
    if (WriteResult opened = file.open(target); !opened) return opened;
    if (WriteResult written = write_all(file.descriptor(), bytes); !written) return written;
    return file.commit();
}

}  // namespace dozaru
