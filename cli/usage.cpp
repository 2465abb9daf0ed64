#include "usage.h"

namespace dozaru::cli {

const char* const usage_line = "Usage: dozaru-convert [OPTION-WORD | FILE | FOLDER]...\n";

const char* const help_text =
    "Usage: dozaru-convert [OPTION-WORD | FILE | FOLDER]...\n"
    "Convert scan files of a scanning probe microscope into 24-bit RGB TIFF files.\n"
    "\n"
    "Words are read from left to right: an option word changes the settings for\n"
    "the files and folders named after it. Each scan file gets a TIFF beside it,\n"
    "named after the whole input path with \".TIF\" appended (\".1.TIF\" and \".2.TIF\"\n"
    "for the two halves of a split double image). A folder has every entry\n"
    "converted, in name order, except names holding \".TIF\"; subfolders are not\n"
    "searched. Option words ignore the case of their letters.\n"
    "\n"
    "Option words:\n"
    "  -zrange=NM, -z-range=NM  Z range in nanometres: the file's Z scale divided by\n"
    "                         it stretches the contrast (-1: no Z scaling)\n"
    "  -brightness=B          brightness 0 to 100 (50 is neutral)\n"
    "  -darkness=D            exponent of the tone curve (1 is linear)\n"
    "  -contrast=C            contrast factor about middle grey (default 1)\n"
    "  -coloroffset=N         shifts the colours; 32768 is one full scale\n"
    "  -bw                    grey output (the default)\n"
    "  -color                 colour output with the orange ramp\n"
    "  -color=NAME            colour ramp: orange, red, green, purple, violet, teal, blue\n"
    "  -color=N               colour table N of the file \"color.par\" in the current folder\n"
    "  -ct=ORDER              channel order 1 to 6 for colour tables read after it\n"
    "  -split                 write the two images of a double image to two files\n"
    "  -compress              LZW-compress the TIFF files\n"
    "  -nothing               a placeholder; ignored\n"
    "  --help                 show this help (alone)\n"
    "  --version              show the version (alone)\n"
    "\n"
    "Progress lines and lesser warnings go to standard output; a warning that\n"
    "skips a file goes to standard error. Exit status: 0 when every file was\n"
    "converted, 1 when any was skipped or could not be written, 2 for a usage error.\n"
    "\n"
    "Examples:\n"
    "  dozaru-convert -zrange=50 -color=red -compress scans/ one.001\n"
    "  dozaru-convert -color=2 -split double.002\n";

}  // namespace dozaru::cli
