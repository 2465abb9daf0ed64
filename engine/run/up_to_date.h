// Whether a scan file's outputs are what the words in force would make of it
// now: "-update" passes such a file over. Each output carries what made it
// (outputs/output_file.h); a file system that keeps no extended attributes
// leaves the record NAME.json to tell it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records.h"
#include "outputs/output_file.h"
#include "run/options.h"

namespace dozaru {

// An input as the file system knows it: touched, rewritten or replaced
// (even by an older copy of itself), it is another.
struct InputIdentity {
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;
};
InputIdentity input_identity(const struct stat& status);

// Whether a word of this kind changes the bytes of what a conversion writes.
// Those that only say where outputs go (-out, -recursive) or add outputs of
// their own without changing the others (-json, -heights, -gray16) do not;
// the output plan asks for the outputs they add.
bool changes_output_bytes(OptionKind kind);

// What made the outputs of one conversion, as a SHA-256 in hex: the
// program's version, the words in force that change output bytes (in the
// order applied), the palette when the pictures are in colour (a colour
// table file can change under the same word) and the input's identity.
std::string made_fingerprint(std::string_view version, const ConversionSettings& settings, const ColorTable& palette,
                             const InputIdentity& input);
// With this program's version.
std::string made_fingerprint(const ConversionSettings& settings, const ColorTable& palette, const InputIdentity& input);

// What a record NAME.json tells of the conversion that wrote it: its
// fingerprint and the outputs it lists. None when the text is no record
// with a fingerprint.
struct RecordOfOutputs {
    std::string made;
    std::vector<std::string> outputs;
};
std::optional<RecordOfOutputs> read_record_of_outputs(std::string_view text);

using MarkReader = OutputMark (*)(const std::string& output);

// True when each output the output plan names for this input and settings
// (the input's header read, quietly, for the number of images it gives) is
// a regular file made from this very input by the same program version and
// words: its mark is made_fingerprint. Where the file system keeps no marks,
// the record NAME.json vouches for the outputs it lists that are not newer
// than itself, when its fingerprint is the same; without one, nothing is up
// to date. NAME is output_base: the input's path, or its place in the output
// folder. palette: the colour table the pictures would be painted with.
bool outputs_up_to_date(const std::string& input, const std::string& output_base, const ConversionSettings& settings,
                        const ColorTable& palette, MarkReader read_mark = read_output_mark);

}  // namespace dozaru
