// An output file written under a temporary name beside its target and put in
// place only once it is complete, so that a failed or interrupted write never
// leaves a half-written file or touches an earlier one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "outputs/write_result.h"

namespace dozaru {

// Installs handlers so that SIGINT, SIGTERM, SIGHUP and SIGPIPE (a reader of
// the progress lines gone) first remove every temporary in progress and then
// end the process as the signal would have; a signal ignored when the program
// started stays ignored. Ignores SIGXFSZ, so that a file size limit fails the
// write at hand.
void remove_outputs_in_progress_on_signals();

// Whether commit() flushes each output to the disk before it is put in place,
// and its folder after, so that a crash or a power cut leaves the earlier
// file or the new one, never an empty or partial one under the target's
// name. On unless a run asks otherwise ("-no-sync", for scratch runs); the
// setting is the process's, the latest run's.
void set_outputs_synced(bool synced);
bool outputs_synced();

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // removes the temporary unless committed

    // Creates the temporary. A failure, with the system's reason, when it
    // cannot be created, when an earlier target is a file the user may not
    // write (opening it for writing would have been refused), or when one of
    // those signals is ending the process.
    WriteResult open(const std::string& target);

    // The temporary's descriptor; it belongs to this object until committed
    // or discarded (a library that closes it itself must be told so by
    // release_descriptor()).
    int descriptor() const { return fd_; }
    void release_descriptor();

    // Puts the temporary in place under the target's name, with the earlier
    // file's permission bits less its set-user-ID and set-group-ID bits;
    // its bytes reach the disk first, and its folder's entry after
    // (outputs_synced). A failure, with the reason, when that fails; the
    // temporary is then removed.
    WriteResult commit();

    // Removes the temporary.
    void discard();

private:
    std::string target_, temporary_;
    int fd_ = -1;
    int kept_ = -1;  // a copy of a released descriptor, to flush the file through
    bool pending_ = false;
    int slot_ = -1;  // where a signal handler finds the temporary's name
};

// What made the outputs of a conversion, kept with each as this extended
// attribute, so that "-update" can tell whether the words in force would
// make them again. The bytes of the outputs themselves stay as they are.
inline constexpr char made_attribute[] = "user.dozaru.made";

// While one lives, every output this thread commits carries made as its
// made_attribute, set on the temporary before it is put in place, so that
// an output never appears with the mark of another. The writers commit on
// the thread that calls them; one that cannot be marked is still written.
class OutputsMadeBy {
public:
    explicit OutputsMadeBy(std::string made);
    ~OutputsMadeBy();
    OutputsMadeBy(const OutputsMadeBy&) = delete;
    OutputsMadeBy& operator=(const OutputsMadeBy&) = delete;

private:
    std::string made_;
    const std::string* before_;
};

// An output's made_attribute: its text, none when it has none (or cannot be
// looked at), and whether its file system keeps no such attributes at all.
struct OutputMark {
    std::optional<std::string> made;
    bool unsupported = false;
};
OutputMark read_output_mark(const std::string& output);

// Writes bytes as the whole of target through an OutputFile: the file
// appears complete or not at all, and an earlier one stays when it fails.
WriteResult write_whole_file(const std::string& target, std::string_view bytes);

// Writes all of bytes to fd, going on after short writes and interruptions:
// every writer's bytes go through here. A failure, with the system's
// reason, when the system refuses.
WriteResult write_all(int fd, std::string_view bytes);

}  // namespace dozaru
