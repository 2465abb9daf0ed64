// A run's words read once: each is an option word with its value, a
// placeholder, or a name. The run, the preview and the command line's checks
// work from this list instead of matching the words again.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "run/options.h"

namespace dozaru {

struct Word {
    enum class Kind { option, placeholder, name };
    Kind kind = Kind::name;
    const Option* option = nullptr;  // for an option word
    std::string_view value;          // the text after the option's key
    std::string_view text;           // the word as written
};

// Word 0, the program's name, is left out. Null words are empty names.
// The views point into words, which must outlive the list.
std::vector<Word> parse_words(std::span<const char* const> words);

// The words for the whole run, wherever they stand: the last "-jobs=",
// "-summary=" and good "-shard=" count; any "-update" or "-no-sync" turns
// it on.
struct RunWide {
    int jobs = 0;  // as written; 0 (or none): one per core
    std::optional<std::string> summary;
    Shard shard;
    bool update = false;
    bool no_sync = false;
    std::vector<std::string> impossible_shards;  // in word order, for their warnings
};
RunWide run_wide(const std::vector<Word>& words);

// Why the run's summary cannot be written where "-summary=" puts it, for the
// user, before anything is converted: it is no regular file (a link, a FIFO,
// a device), or the run would read it as an input (a name for the same
// file, or an entry of a named folder, the summary being made before the
// folder is read). Nothing when there is no summary or it is fine.
std::optional<std::string> summary_problem(const std::vector<Word>& words);

// The option words in force for the files after them, the latest of each
// setting, in the order applied: the settings words of a record. A word
// replaces the earlier one of the same setting ("-zrange=5" the earlier
// "-z-range=2", "-bw" an earlier "-color=red"); run-wide words are not kept.
class WordsInForce {
public:
    void note(const Option& option, std::string_view word);
    const std::vector<std::string>& words() const { return words_; }

private:
    std::vector<std::string> words_;
    std::vector<OptionKind> settings_;  // beside words_
};

}  // namespace dozaru
