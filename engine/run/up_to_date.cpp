#include "run/up_to_date.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/checksum.h"
#include "base/line_reader.h"
#include "base/numbers.h"
#include "outputs/output_plan.h"
#include "run/scan_file.h"
#include "scan/calibration.h"

namespace dozaru {
namespace {

// Each part with its length first, so that no two lists of parts read alike.
void add_part(std::string& text, std::string_view part) {
    text += std::to_string(part.size());
    text += ':';
    text += part;
    text += '\n';
}

bool later(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

bool regular_file(const std::string& name, struct stat& status) {
    return stat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The record NAME.json read once, when a file system without marks needs it.
class RecordLook {
public:
    explicit RecordLook(std::string name) : name_(std::move(name)) {}

    // Whether the record was written by a conversion with this fingerprint
    // and lists output, which has not been rewritten since (the record is
    // written after every other output).
    bool vouches_for(const std::string& output, const std::string& made) {
        if (!read_) read();
        if (!record_ || record_->made != made) return false;
        if (output == name_) return true;
        struct stat status {};
        if (!regular_file(output, status) || later(status.st_mtim, written_)) return false;
        for (const std::string& listed : record_->outputs)
            if (listed == output) return true;
        return false;
    }

private:
    void read() {
        read_ = true;
        struct stat status {};
        std::vector<std::uint8_t> bytes;
        std::string reason;
        if (!regular_file(name_, status) || !read_regular_file(name_, bytes, reason)) return;
        written_ = status.st_mtim;
        record_ = read_record_of_outputs({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    }

    std::string name_;
    bool read_ = false;
    std::optional<RecordOfOutputs> record_;
    timespec written_{};
};

}  // namespace

InputIdentity input_identity(const struct stat& status) {
    return {static_cast<std::int64_t>(status.st_size),
            static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec,
            static_cast<std::uint64_t>(status.st_ino), static_cast<std::uint64_t>(status.st_dev)};
}

bool changes_output_bytes(OptionKind kind) {
    switch (kind) {
    case OptionKind::out:
    case OptionKind::recursive:
    case OptionKind::json:
    case OptionKind::heights:
    case OptionKind::gray16:
    // For the whole run: never among a file's words.
    case OptionKind::jobs:
    case OptionKind::shard:
    case OptionKind::update:
    case OptionKind::summary:
    case OptionKind::no_sync: return false;
    case OptionKind::bw:
    case OptionKind::compress:
    case OptionKind::contrast:
    case OptionKind::color:
    case OptionKind::color_offset:
    case OptionKind::color_choice:
    case OptionKind::channel_order:
    case OptionKind::darkness:
    case OptionKind::brightness:
    case OptionKind::split:
    case OptionKind::z_range_dashed:
    case OptionKind::z_range:
    case OptionKind::level:
    case OptionKind::level_method:
    case OptionKind::align:
    case OptionKind::align_method:
    case OptionKind::autorange:
    case OptionKind::autorange_value:
    case OptionKind::scale:
    case OptionKind::mask:
    case OptionKind::mask_default:
    case OptionKind::figure:
    case OptionKind::figure_choice:
    case OptionKind::flatten:
    case OptionKind::autorange_shared:
    case OptionKind::scars:
    case OptionKind::scars_value:
    case OptionKind::modulus:
    case OptionKind::modulus_tip:
    case OptionKind::poisson:
    case OptionKind::channel: return true;
    }
    return true;
}

std::string made_fingerprint(std::string_view version, const ConversionSettings& settings, const ColorTable& palette,
                             const InputIdentity& input) {
    std::string text;
    add_part(text, "dozaru made 1");
    add_part(text, version);
    for (const std::string& word : settings.words) {
        const Option* option = find_option(word);
        if (option == nullptr || changes_output_bytes(option->kind)) add_part(text, word);
    }
    // A shared range comes from the other files of the run, not from the
    // words: outputs made with another one are not these.
    if (settings.autorange_shared) {
        std::string ranges = "shared ranges";
        for (const ZLimits& range : settings.shared_ranges)
            ranges += "\n" + range.channel + format_c("\n%.17g %.17g", range.low, range.high);
        add_part(text, ranges);
    }
    if (settings.color != 0) {
        std::string colors;
        for (const ColorEntry& entry : palette.entries) {
            colors += static_cast<char>(entry.red);
            colors += static_cast<char>(entry.green);
            colors += static_cast<char>(entry.blue);
        }
        add_part(text, colors);
    }
    add_part(text, std::to_string(input.size) + " " + std::to_string(input.modified_ns) + " " +
                       std::to_string(input.inode) + " " + std::to_string(input.device));
    return sha256_hex(text);
}

std::string made_fingerprint(const ConversionSettings& settings, const ColorTable& palette, const InputIdentity& input) {
    return made_fingerprint(program_version(), settings, palette, input);
}

std::optional<RecordOfOutputs> read_record_of_outputs(std::string_view text) {
    using Json = nlohmann::json;
    const Json record = Json::parse(text, nullptr, false);
    if (!record.is_object()) return std::nullopt;
    const auto made = record.find("made");
    if (made == record.end() || !made->is_string()) return std::nullopt;
    RecordOfOutputs found;
    found.made = made->get<std::string>();
    if (const auto outputs = record.find("outputs"); outputs != record.end() && outputs->is_array())
        for (const Json& output : *outputs)
            if (output.is_object())
                if (const auto name = output.find("name"); name != output.end() && name->is_string())
                    found.outputs.push_back(name->get<std::string>());
    return found;
}

bool outputs_up_to_date(const std::string& input, const std::string& output_base, const ConversionSettings& settings,
                        const ColorTable& palette, MarkReader read_mark) {
    struct stat status {};
    std::string reason;
    const int fd = open_regular(input, status, reason);
    if (fd < 0) return false;
    const std::string made = made_fingerprint(settings, palette, input_identity(status));
    RecordLook record(output_name(output_base, OutputKind::record, 0));
    auto made_here = [&](const std::string& output) {
        const OutputMark mark = read_mark(output);
        if (mark.unsupported) return record.vouches_for(output, made);
        struct stat output_status {};
        return mark.made == made && regular_file(output, output_status);
    };
    // Side by side there is one picture whatever the header says: a file
    // converted with other words is told without reading it.
    // A force curve has its curves instead of a picture.
    bool up_to_date = settings.split != 0 || made_here(output_name(output_base, OutputKind::picture, 0)) ||
                      made_here(output_name(output_base, OutputKind::curves, 0));
    std::optional<std::size_t> images;
    ForceOutputs force = ForceOutputs::none;
    if (up_to_date) images = images_to_convert(fd, static_cast<std::int64_t>(status.st_size), input, settings, &force);
    close(fd);
    // A file that would be refused or passed over says so again.
    if (!images) return false;
    for (const PlannedOutput& planned : plan_outputs(output_base, settings, *images, force))
        if (!made_here(planned.name)) return false;
    return true;
}

}  // namespace dozaru
