#include "usage.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "run/options.h"

namespace dozaru::cli {
namespace {

constexpr std::string_view introduction =
    "Usage: dozaru-convert [OPTION-WORD | FILE | FOLDER]...\n"
    "Convert scan files of a scanning probe microscope into 24-bit RGB TIFF files.\n"
    "\n"
    "Words are read from left to right: an option word changes the settings for\n"
    "the files and folders named after it. Each scan file gets a TIFF beside it,\n"
    "named after the whole input path with \".TIF\" appended (\".1.TIF\", \".2.TIF\" ...\n"
    "for the images of a split file). A folder has its files converted in name\n"
    "order, except hidden ones, names holding \".TIF\", what this program writes\n"
    "(.json, .gray16.png, figures) and names ending in .tif, .tiff, .png, .jpg,\n"
    ".jpeg, .pdf, .svg, .json, .txt, .csv or .par in any case; subfolders are not\n"
    "searched. Option words ignore the case of their letters.\n"
    "\n"
    "A word that begins with \"-\" must be one of the option words below or the\n"
    "name of an existing file or folder (\"./-x\" names \"-x\" in any case), and an\n"
    "option's value must be in its range; any other word or value is a usage\n"
    "error and nothing is converted. Option words after the last name have no\n"
    "effect: they are left out, with a warning.\n"
    "\n"
    "Option words:\n";

// The command line's own words, which the engine never sees, with their
// places among the option table's entries.
struct OwnWord {
    std::string_view help;
    int help_rank;
};
constexpr OwnWord own_words[] = {
    {"  -files-from=LIST       the names in the file LIST (\"-\": standard input), one\n"
     "                         a line or separated by NUL characters, taken as if\n"
     "                         written where this word stands\n",
     220},
    {"  -nothing               a placeholder; ignored\n",
     320},
    {"  -h, --help             show this help and convert nothing\n",
     330},
    {"  --version              show the version and convert nothing\n",
     340},
};

constexpr std::string_view closing =
    "\n"
    "Recordings in the newer header dialect (a header that starts \"\\*File list\"\n"
    "and describes each image in a \"\\*Ciao image list\" section) have every image\n"
    "converted, side by side or split, also rectangular and 4-byte ones. The Z\n"
    "scale of an image is its \"\\@2:Z scale:\" value times the sensitivity it names;\n"
    "the Z range applies to images whose Z scale is a length. Force-curve files\n"
    "(\"\\*Force file list\") give NAME.curves.csv, Z, deflection and force of\n"
    "every point, and with -figure a plot of force against Z; a force volume also\n"
    "its height image as a picture and NAME.adhesion.TIF, NAME.max-force.TIF.\n"
    "\n"
    "Levelling a height image: start with -level -align -autorange. A bow left\n"
    "over (bright corners, a dark middle): -level=poly2. Streaks beside tall,\n"
    "wide features: -align=mdiff (a broken scan line then shifts the lines after\n"
    "it: keep -align there). Features that pull the background: add -mask.\n"
    "\n"
    "Progress lines and lesser warnings go to standard output; a warning that\n"
    "skips a file goes to standard error. Exit status: 0 when every file was\n"
    "converted (or was up to date), 1 when any was skipped or could not be written\n"
    "or a colour table could not be read, 2 for a usage error (no words, an\n"
    "unrecognized option, a value out of its range, or a list of names that cannot\n"
    "be read).\n"
    "\n"
    "Examples:\n"
    "  dozaru-convert -zrange=50 -color=red -compress scans/ one.001\n"
    "  dozaru-convert -color=2 -split double.002\n"
    "  dozaru-convert -level -align -autorange -color=teal recording.003\n"
    "  dozaru-convert -level=poly2 -align=mdiff -autorange v5.12-height-amplitude-512.001\n"
    "  dozaru-convert -level -align -mask -heights v4.32-height-amplitude-256.007\n"
    "  dozaru-convert -level -scale -heights recording.003\n"
    "  dozaru-convert -level -autorange=2 -color=gold -figure=pdf recording.003\n"
    "  find scans -name '*.0[0-9][0-9]' -print0 | dozaru-convert -update -files-from=-\n";

}  // namespace

const char* const usage_line = "Usage: dozaru-convert [OPTION-WORD | FILE | FOLDER]...\n";

std::string help_text() {
    // Each option word's entry comes from its row of the option table, so
    // that a word cannot be added without its help.
    std::vector<OwnWord> entries(std::begin(own_words), std::end(own_words));
    for (const Option& option : option_table())
        if (!option.help.empty()) entries.push_back({option.help, option.help_rank});
    std::stable_sort(entries.begin(), entries.end(),
                     [](const OwnWord& a, const OwnWord& b) { return a.help_rank < b.help_rank; });
    std::string text(introduction);
    for (const OwnWord& entry : entries) text += entry.help;
    text += closing;
    return text;
}

}  // namespace dozaru::cli
