#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/options.h"
#include "run/words.h"

using namespace dozaru;

namespace {

// The words as a command line carries them, after the program's name.
std::vector<const char*> with_program_name(const std::vector<std::string>& words) {
    std::vector<const char*> all{"dozaru-convert"};
    for (const std::string& word : words) all.push_back(word.c_str());
    return all;
}

}  // namespace

TEST(Words, ReadOnceIntoOptionsPlaceholdersAndNames) {
    const std::vector<Word> words =
        parse_words(with_program_name({"-ZRANGE=5", "-nothing", "a.001", "-x", "\"b c\"", "-level=poly2", ""}));
    ASSERT_EQ(words.size(), 7u);
    EXPECT_EQ(words[0].kind, Word::Kind::option);
    EXPECT_EQ(words[0].option->kind, OptionKind::z_range);
    EXPECT_EQ(words[0].value, "5");
    EXPECT_EQ(words[1].kind, Word::Kind::placeholder);
    // A word that is no option is a name, also when it starts with "-".
    for (std::size_t k : {2u, 3u, 4u, 6u}) EXPECT_EQ(words[k].kind, Word::Kind::name) << k;
    EXPECT_EQ(words[5].value, "poly2");
    const std::vector<const char*> with_null = {"dozaru", nullptr};
    EXPECT_EQ(parse_words(with_null).front().kind, Word::Kind::name);
}

TEST(Words, TheRunWideOnesWhereverTheyStand) {
    const RunWide wide = run_wide(parse_words(with_program_name(
        {"a.001", "-jobs=3", "-shard=5/2", "-summary=s.jsonl", "-shard=1/4", "-jobs=2", "-update", "-shard=x"})));
    EXPECT_EQ(wide.jobs, 2);
    EXPECT_EQ(wide.summary, "s.jsonl");
    EXPECT_TRUE(wide.update);
    EXPECT_EQ(wide.shard.index, 1u);
    EXPECT_EQ(wide.shard.count, 4u);
    EXPECT_EQ(wide.impossible_shards, (std::vector<std::string>{"5/2", "x"}));
    EXPECT_FALSE(run_wide(parse_words(with_program_name({"-update=no"}))).update);
}

TEST(Options, ChoicesAndRangesFromTheRows) {
    const Option* level = find_option("-level=");
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(option_choices(*level), (std::vector<std::string_view>{"plane", "poly2", "poly3"}));
    EXPECT_EQ(choice_index(*level, "POLY3"), 2u);
    EXPECT_FALSE(choice_index(*level, "poly4"));
    const Option* autorange = find_option("-autorange=");
    ASSERT_NE(autorange, nullptr);
    EXPECT_TRUE(number_in_range(*autorange, 0.0));
    EXPECT_FALSE(number_in_range(*autorange, 50.0));
    EXPECT_TRUE(option_choices(*autorange).empty());
}

TEST(OptionWords, TheWordsInForceKeepTheLatestOfEachSetting) {
    struct Case {
        std::vector<std::string> applied, in_force;
    };
    const Case cases[] = {
        {{"-zrange=5", "-level", "-z-range=2"}, {"-level", "-z-range=2"}},
        {{"-color=red", "-compress", "-bw"}, {"-compress", "-bw"}},
        {{"-color", "-color=3", "-ct=2"}, {"-color=3", "-ct=2"}},
        {{"-brightness=60", "-darkness=2"}, {"-darkness=2"}},
        {{"-autorange", "-autorange=1.5", "-scale", "-heights", "-SCALE"}, {"-autorange=1.5", "-heights", "-SCALE"}},
        // Run-wide words and placeholders set nothing for the file.
        {{"-jobs=4", "-update", "-nothing", "-split"}, {"-split"}},
    };
    for (const Case& c : cases) {
        WordsInForce in_force;
        for (const Word& word : parse_words(with_program_name(c.applied)))
            if (word.kind == Word::Kind::option) in_force.note(*word.option, word.text);
        EXPECT_EQ(in_force.words(), c.in_force) << c.applied.back();
    }
}

