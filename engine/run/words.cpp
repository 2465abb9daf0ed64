#include "run/words.h"

#include "base/numbers.h"

namespace dozaru {

std::vector<Word> parse_words(std::span<const char* const> words) {
    std::vector<Word> parsed;
    parsed.reserve(words.size());
    for (std::size_t i = 1; i < words.size(); ++i) {
        Word word;
        word.text = words[i] != nullptr ? std::string_view(words[i]) : std::string_view();
        if (!word.text.empty() && word.text.front() == '-') {
            if (const Option* option = find_option(word.text)) {
                word.kind = Word::Kind::option;
                word.option = option;
                word.value = word.text.substr(option->key.size());
            } else if (is_placeholder(word.text)) {
                // The window's stand-in for an option it leaves out.
                word.kind = Word::Kind::placeholder;
            }
        }
        parsed.push_back(word);
    }
    return parsed;
}

RunWide run_wide(const std::vector<Word>& words) {
    RunWide wide;
    for (const Word& word : words) {
        if (word.kind != Word::Kind::option) continue;
        switch (word.option->kind) {
        case OptionKind::jobs: wide.jobs = read_integer(word.value); break;
        case OptionKind::summary: wide.summary = std::string(word.value); break;
        case OptionKind::update: wide.update = true; break;
        case OptionKind::shard:
            if (const std::optional<Shard> shard = read_shard(word.value))
                wide.shard = *shard;
            else
                wide.impossible_shards.emplace_back(word.value);
            break;
        default: break;
        }
    }
    return wide;
}

void WordsInForce::note(const Option& option, std::string_view word) {
    if (is_run_wide(option)) return;
    const OptionKind setting = option_setting(option.kind);
    for (std::size_t k = 0; k < settings_.size();) {
        if (settings_[k] == setting) {
            settings_.erase(settings_.begin() + static_cast<std::ptrdiff_t>(k));
            words_.erase(words_.begin() + static_cast<std::ptrdiff_t>(k));
        } else {
            ++k;
        }
    }
    settings_.push_back(setting);
    words_.emplace_back(word);
}

}  // namespace dozaru
