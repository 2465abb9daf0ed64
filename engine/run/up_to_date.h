// Whether a scan file's outputs are newer than it, told from the names alone:
// "-update" passes such a file over without reading it.
#pragma once

#include <string>

#include "base/records.h"

namespace dozaru {

// The outputs a conversion with these settings would leave, found by name
// (how many images the file holds is not known without reading it):
//   pictures: NAME.TIF; with split, NAME.1.TIF ... NAME.k.TIF (k >= 2) when
//             NAME.1.TIF exists, else NAME.TIF (a file of one image);
//   heights:  NAME.heights.TIF, else NAME.1.heights.TIF ... NAME.k.heights.TIF
//             (k >= 2), k the number of split pictures when there are any;
//             16-bit PNGs the same way;
//   figures:  one per picture;
//   record:   NAME.json.
// True when each of them is a regular file modified after the input.
// NAME is output_base: the input's path, or its place in the output folder.
bool outputs_up_to_date(const std::string& input, const std::string& output_base, const ConversionSettings& settings);

}  // namespace dozaru
