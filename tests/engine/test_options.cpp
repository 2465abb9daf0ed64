/*
 * Tests the command-line layer. parse_words turns the words after the program name into options,
 * placeholders and names, and run_wide gathers the run-wide settings from anywhere in the list.
 * The option table gives each option's choices and ranges, WordsInForce keeps the latest word of
 * each setting, and check_option_value gives the exact message for a bad value. The parsed words
 * view the caller's strings, so those strings must outlive them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/options.h"
#include "run/words.h"

using namespace dozaru;

namespace {

// The words as a command line carries them, after the program's name.
std::vector<const char*> with_program_name(const std::vector<std::string>& words) {
    // The program name goes first because parse_words leaves the first entry out, as the seven
    // words for seven texts show. The pointers come from c_str(), so the vector is only usable
    // while the caller's strings live unchanged.
    std::vector<const char*> all{"dozaru-convert"};
    for (const std::string& word : words) all.push_back(word.c_str());
    return all;
}

}  // namespace

TEST(Words, ReadOnceIntoOptionsPlaceholdersAndNames) {
    // The words' views point into the texts, which must outlive them.
    const std::vector<std::string> texts = {"-ZRANGE=5", "-nothing", "a.001", "-x", "\"b c\"", "-level=poly2", ""};
    const std::vector<Word> words = parse_words(with_program_name(texts));
    ASSERT_EQ(words.size(), 7u);
    EXPECT_EQ(words[0].kind, Word::Kind::option);
    // The capitals in "-ZRANGE=5" still match z_range, and the value is the text after "=".
    EXPECT_EQ(words[0].option->kind, OptionKind::z_range);
    EXPECT_EQ(words[0].value, "5");
    EXPECT_EQ(words[1].kind, Word::Kind::placeholder);
    // A word that is no option is a name, also when it starts with "-".
    for (std::size_t k : {2u, 3u, 4u, 6u}) EXPECT_EQ(words[k].kind, Word::Kind::name) << k;
    EXPECT_EQ(words[5].value, "poly2");
    // A null entry after the program name still yields a word, a name, instead of ending or
    // breaking the parse.
    const std::vector<const char*> with_null = {"dozaru", nullptr};
    EXPECT_EQ(parse_words(with_null).front().kind, Word::Kind::name);
}

TEST(Words, TheRunWideOnesWhereverTheyStand) {
    // A later word wins, so -jobs=2 beats -jobs=3 and shard 1/4 is kept. "5/2" (index not below
    // count) and "x" (not I/N) are kept in order as impossible shards. A value such as
    // "-update=no" leaves update off.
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
    // Choices come back in table order, so "POLY3" matches index 2 with case ignored, and "poly4"
    // gives an empty optional.
    EXPECT_EQ(option_choices(*level), (std::vector<std::string_view>{"plane", "poly2", "poly3"}));
    EXPECT_EQ(choice_index(*level, "POLY3"), 2u);
    EXPECT_FALSE(choice_index(*level, "poly4"));
    const Option* autorange = find_option("-autorange=");
    ASSERT_NE(autorange, nullptr);
    // The range takes 0 but not 50, matching the message "from 0 to below 50".
    EXPECT_TRUE(number_in_range(*autorange, 0.0));
    EXPECT_FALSE(number_in_range(*autorange, 50.0));
    EXPECT_TRUE(option_choices(*autorange).empty());
}

TEST(OptionWords, TheWordsInForceKeepTheLatestOfEachSetting) {
    struct Case {
        std::vector<std::string> applied, in_force;
    };
    // Words that set the same thing replace one another, and the kept word moves to where the
    // latest stood. "-z-range=2" replaces "-zrange=5" after "-level", "-bw" drops "-color=red",
    // "-darkness" drops "-brightness", and "-SCALE" replaces "-scale" after "-heights", kept as
    // typed.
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
        // Every option word reaches note, run-wide ones included, and the last case shows -jobs
        // and -update left out of words(). "-nothing" is a placeholder and never reaches note.
        for (const Word& word : parse_words(with_program_name(c.applied)))
            if (word.kind == Word::Kind::option) in_force.note(*word.option, word.text);
        EXPECT_EQ(in_force.words(), c.in_force) << c.applied.back();
    }
}

// Every valued word with good values and bad ones; "" for a good value.
TEST(OptionValues, EachWordItsRangeAndItsMessage) {
    struct Case {
        const char* word;
        const char* problem;
    };
    // Messages quote the value as typed and the word as spelled, such as '-z-range'. " 50", "50%",
    // "1,5" and "" all fail because a value must be only a number. "0.5e1" passes as 5, while
    // "1e999" and "1e400" are refused although they read as infinity.
    const Case cases[] = {
        {"-brightness=0", ""},
        {"-brightness=100", ""},
        {"-BRIGHTNESS=50.5", ""},
        {"-brightness=x", "invalid value 'x' for '-brightness': expected a number from 0 to 100"},
        {"-brightness=150", "invalid value '150' for '-brightness': expected a number from 0 to 100"},
        {"-brightness=-1", "invalid value '-1' for '-brightness': expected a number from 0 to 100"},
        {"-brightness=", "invalid value '' for '-brightness': expected a number from 0 to 100"},
        {"-brightness=50%", "invalid value '50%' for '-brightness': expected a number from 0 to 100"},
        {"-brightness= 50", "invalid value ' 50' for '-brightness': expected a number from 0 to 100"},
        {"-zrange=20", ""},
        {"-zrange=0.5e1", ""},
        {"-zrange=-1", ""},
        {"-zrange=abc", "invalid value 'abc' for '-zrange': expected a number above 0, or -1 for none"},
        {"-zrange=0", "invalid value '0' for '-zrange': expected a number above 0, or -1 for none"},
        {"-zrange=-2", "invalid value '-2' for '-zrange': expected a number above 0, or -1 for none"},
        {"-zrange=1,5", "invalid value '1,5' for '-zrange': expected a number above 0, or -1 for none"},
        {"-z-range=1e999", "invalid value '1e999' for '-z-range': expected a number above 0, or -1 for none"},
        {"-ct=1", ""},
        {"-ct=6", ""},
        {"-ct=7", "invalid value '7' for '-ct': expected a whole number from 1 to 6"},
        {"-ct=0", "invalid value '0' for '-ct': expected a whole number from 1 to 6"},
        {"-ct=2.5", "invalid value '2.5' for '-ct': expected a whole number from 1 to 6"},
        {"-color=1", ""},
        {"-color=Teal", ""},
        {"-color=violet", ""},
        {"-color=GOLD", ""},
        {"-color=0", "invalid value '0' for '-color': expected orange, red, green, purple, violet, teal, blue, viridis, "
                     "inferno, cividis, gold, or a table number from 1 up"},
        {"-color=pink", "invalid value 'pink' for '-color': expected orange, red, green, purple, violet, teal, blue, "
                        "viridis, inferno, cividis, gold, or a table number from 1 up"},
        {"-figure=pdf,nobar", ""},
        {"-figure=jpg", "invalid value 'jpg' for '-figure': expected png, pdf, svg or tif, with nobar, noscale, "
                        "notitle, nochannel, letters, width=LENGTH (10 to 1000 mm, column or page), font=SIZE (4 to "
                        "72 pt), dpi=N (72 to 2400) or columns=N (1 to 26) after a comma"},
        {"-figure=pdf,dpi=50", "invalid value 'pdf,dpi=50' for '-figure': expected png, pdf, svg or tif, with nobar, "
                               "noscale, notitle, nochannel, letters, width=LENGTH (10 to 1000 mm, column or page), "
                               "font=SIZE (4 to 72 pt), dpi=N (72 to 2400) or columns=N (1 to 26) after a comma"},
        {"-autorange=0", ""},
        {"-autorange=49.9", ""},
        {"-autorange=50", "invalid value '50' for '-autorange': expected a number from 0 to below 50"},
        {"-autorange=abc", "invalid value 'abc' for '-autorange': expected a number from 0 to below 50"},
        {"-jobs=0", ""},
        {"-jobs=64", ""},
        {"-jobs=-3", "invalid value '-3' for '-jobs': expected a whole number from 0 up (0: one per core)"},
        {"-jobs=two", "invalid value 'two' for '-jobs': expected a whole number from 0 up (0: one per core)"},
        {"-contrast=-2.5", ""},
        {"-contrast=0", "invalid value '0' for '-contrast': expected a number other than 0"},
        {"-darkness=0.01", ""},
        {"-darkness=0", "invalid value '0' for '-darkness': expected a number above 0"},
        {"-darkness=-1", "invalid value '-1' for '-darkness': expected a number above 0"},
        {"-channel=Height,2", ""},
        {"-channel=0", "invalid value '0' for '-channel': expected channel names or numbers from 1, separated by commas"},
        {"-channel=height,00", "invalid value 'height,00' for '-channel': expected channel names or numbers from 1, "
                               "separated by commas"},
        {"-contrast=", "invalid value '' for '-contrast': expected a number other than 0"},
        {"-darkness=x1", "invalid value 'x1' for '-darkness': expected a number above 0"},
        {"-coloroffset=16384", ""},
        {"-coloroffset=1e400", "invalid value '1e400' for '-coloroffset': expected a number"},
        {"-level=poly2", ""},
        {"-level=PLANE", ""},
        {"-level=poly4", "invalid value 'poly4' for '-level': expected plane, poly2 or poly3"},
        {"-align=mdiff", ""},
        {"-align=poly1", ""},
        {"-align=mean", "invalid value 'mean' for '-align': expected median, mdiff, poly1, poly2 or poly3"},
        {"-mask=2.5", ""},
        {"-mask=0", "invalid value '0' for '-mask': expected a number above 0"},
        {"-shard=0/1", ""},
        {"-shard=3/4", ""},
        {"-shard=4/4", "invalid value '4/4' for '-shard': expected I/N, whole numbers with I from 0 to N-1"},
        {"-shard=1/0", "invalid value '1/0' for '-shard': expected I/N, whole numbers with I from 0 to N-1"},
        {"-shard=-1/4", "invalid value '-1/4' for '-shard': expected I/N, whole numbers with I from 0 to N-1"},
        {"-shard=1", "invalid value '1' for '-shard': expected I/N, whole numbers with I from 0 to N-1"},
        {"-shard=1/4/8", "invalid value '1/4/8' for '-shard': expected I/N, whole numbers with I from 0 to N-1"},
        {"-compress", ""},
        {"-compressed", "unexpected text 'ed' after '-compress': it takes no value"},
        {"-update", ""},
        {"-split", ""},
        {"-out=converted", ""},
        {"-out=", "invalid value '' for '-out': expected a folder name"},
        {"-summary=run.jsonl", ""},
        {"-summary=", "invalid value '' for '-summary': expected a file name"},
        {"-recursive", ""},
        {"-json", ""},
        // Not option words at all: the caller says they are unrecognized.
        {"-splits", ""},
        {"a.001", ""},
    };
    for (const Case& c : cases) {
        // An empty optional means a good value or a word that is no option word, and value_or
        // turns it into "" for the comparison.
        const std::optional<std::string> problem = check_option_value(c.word);
        EXPECT_EQ(problem.value_or(""), c.problem) << c.word;
    }
}

// The new words are option words for every caller, and only the exact ones.
TEST(OptionValues, NewWordsAreOptionWords) {
    // Matching ignores case and accepts "-shard=" with an empty value, while "-updates", "-shard"
    // without "=" and unknown words are not option words.
    for (const char* word : {"-update", "-UPDATE", "-shard=1/2", "-shard=", "-level=poly2", "-mask=1", "-out=o",
                             "-recursive", "-json", "-summary=s"})
        EXPECT_TRUE(is_option_word(word)) << word;
    for (const char* word : {"-updates", "-shard", "-files-from=list"}) EXPECT_FALSE(is_option_word(word)) << word;
    // find_option is dereferenced unchecked, so each word listed here must be in the table.
    for (const char* word : {"-update", "-shard=0/2", "-jobs=2", "-summary=s"}) EXPECT_TRUE(is_run_wide(*find_option(word))) << word;
    EXPECT_FALSE(is_run_wide(*find_option("-split")));
}
