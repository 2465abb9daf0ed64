#include "scan/scan_plan.h"

#include <cmath>
#include <limits>
#include <string_view>

#include "scan/calibration.h"
#include "base/line_reader.h"
#include "base/numbers.h"

namespace dozaru {
namespace {

constexpr std::size_t max_header_line = 1022;
constexpr std::int64_t assumed_header_length = 8192;
constexpr std::int64_t smallest_lone_image_length = 0x20000;
// Sensitivity lines kept by name; a hostile header of endless distinct
// "\@" lines must not grow memory without bound.
constexpr std::size_t max_soft_scales = 4096;
// Recordings hold up to eight images; far more sections is no recording.
constexpr std::size_t max_image_sections = 64;

// An infinite or zero Z scale would map every sample to one or two colours.
bool usable_z_scale(double value) { return std::isfinite(value) && value != 0.0; }

enum class Key {
    z_scale_height, z_scale, scan_rate, scan_size, setpoint, note, data_length,
    // the newer dialect
    image_section, force_section, other_section, data_offset, bytes_per_pixel, samples_per_line,
    number_of_lines, section_z_scale, image_data, version, feedback, set_amplitude, set_deflection, soft_scale,
    // facts only the record tells
    date, description, microscope, operating_mode, scan_angle, scan_line, line_direction,
};

// Keys read for the record alone: a file whose only known lines are these
// is still no scan.
bool record_only(Key key) { return key >= Key::date; }

struct HeaderKey {
    std::string_view text;
    Key key;
};

// The first key that starts the line applies. Most keys are no prefix of
// another; where one is ("\*" of the section names, "\@" of the dialect's
// parameters), the longer key comes first.
constexpr HeaderKey header_keys[] = {
    {"\\z scale height:", Key::z_scale_height},
    {"\\z scale:", Key::z_scale},
    {"\\scan rate:", Key::scan_rate},
    {"\\scan size:", Key::scan_size},
    {"\\setpoint:", Key::setpoint},
    {"\\note:", Key::note},
    {"\\data length:", Key::data_length},
    {"\\*ciao image list", Key::image_section},
    {"\\*ciao force", Key::force_section},
    {"\\*", Key::other_section},
    {"\\data offset:", Key::data_offset},
    {"\\bytes/pixel:", Key::bytes_per_pixel},
    {"\\samps/line:", Key::samples_per_line},
    {"\\number of lines:", Key::number_of_lines},
    {"\\@2:z scale:", Key::section_z_scale},
    {"\\@2:image data:", Key::image_data},
    {"\\version:", Key::version},
    {"\\@2:spmfeedbacklist:", Key::feedback},
    {"\\@2:tmsetamplitude:", Key::set_amplitude},
    {"\\@2:afmsetdeflection:", Key::set_deflection},
    {"\\@", Key::soft_scale},
    {"\\date:", Key::date},
    {"\\description:", Key::description},
    {"\\microscope:", Key::microscope},
    {"\\operating mode:", Key::operating_mode},
    {"\\rotate ang.:", Key::scan_angle},
    {"\\scan line:", Key::scan_line},
    {"\\line direction:", Key::line_direction},
};

// The rest of a header line after its key, leading white space removed; a
// carriage return at its end stays.
std::string_view rest_after(std::string_view line, std::size_t key_length) {
    std::string_view rest = line.substr(key_length);
    while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
    return rest;
}

// The last white-space separated word of text that is a whole number, and
// the word after it (its unit), if any.
struct LastNumber {
    std::optional<double> value;
    std::string unit;
};

LastNumber last_number(std::string_view text) {
    LastNumber found;
    const std::vector<std::string_view> words = split_words(text);
    for (std::size_t i = words.size(); i-- > 0;) {
        double value = 0.0;
        if (read_whole_decimal(words[i], value)) {
            found.value = value;
            if (i + 1 < words.size()) found.unit = std::string(words[i + 1]);
            break;
        }
    }
    return found;
}

// An offset or a length: 64 bits, and one that does not fit marks the
// header as describing no file that can exist.
std::int64_t size_value(std::string_view text, HeaderFacts& facts) {
    const std::optional<std::int64_t> value = read_integer64(text);
    if (!value) facts.size_overflow = true;
    return value.value_or(-1);
}

// A first line "\*... list" opens the newer dialect's header: "\*File
// list", and "\*EC File list" of the electrochemistry recordings.
bool names_a_list(std::string_view line) {
    // Like any key, from the line's first byte.
    std::string_view text = line;
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    constexpr std::string_view list = " list";
    return text.starts_with("\\*") && text.size() >= list.size() &&
           equals_ignoring_case(text.substr(text.size() - list.size()), list);
}

// The first value of a text fact wins; an empty one is none.
void keep_first(std::string& fact, std::string_view value) {
    if (fact.empty()) fact = std::string(trimmed(value));
}

void apply_header_line(std::string_view line, HeaderFacts& facts, int& data_length_lines, bool first_line) {
    ScanInfo& info = facts.info;
    AcquisitionFacts& acquisition = facts.acquisition;
    // Header lines are C strings to their readers: a NUL byte ends the line.
    line = line.substr(0, line.find('\0'));
    if (first_line) {
        facts.force_file = starts_with_ignoring_case(line, "\\*Force file list");
        facts.file_list = !facts.force_file && (starts_with_ignoring_case(line, "\\*File list") || names_a_list(line));
    }
    const HeaderKey* match = nullptr;
    for (const HeaderKey& key : header_keys)
        if (starts_with_ignoring_case(line, key.text)) {
            match = &key;
            break;
        }
    if (match == nullptr) return;
    if (!record_only(match->key)) ++facts.keys_found;
    const std::string_view value = line.substr(match->text.size());
    ImageSection* section = facts.in_image_section ? &facts.sections.back() : nullptr;
    switch (match->key) {
    case Key::z_scale_height:
    case Key::z_scale:
        facts.z_scale = info.z_scale = read_decimal(value);
        info.has_z_scale = true;
        info.z_unit.clear();
        facts.given.z_scale = true;
        break;
    case Key::scan_rate:
        info.scan_rate = read_decimal(value);
        facts.given.scan_rate = true;
        break;
    case Key::scan_size:
        facts.given.scan_size = true;
        info.scan_size = facts.scan_size = std::string(rest_after(line, match->text.size()));
        if (section != nullptr) section->scan_size = info.scan_size;
        break;
    case Key::setpoint:
        info.setpoint = read_decimal(value) * 0.001;
        info.has_setpoint = true;
        facts.given.setpoint = true;
        break;
    case Key::note: {
        facts.given.note = true;
        info.note = std::string(rest_after(line, match->text.size()));
        if (section != nullptr) section->note = info.note;
        if (!facts.first_note && !trimmed(info.note).empty()) facts.first_note = info.note;
        break;
    }
    case Key::data_length:
        // These lines count by their order: header, first image, then any
        // further one only marks a second image.
        ++data_length_lines;
        if (data_length_lines == 1)
            facts.header_length = size_value(value, facts);
        else if (data_length_lines == 2)
            facts.image_length = size_value(value, facts);
        else
            facts.two_images = true;
        if (section != nullptr) section->data_length = size_value(value, facts);
        break;
    case Key::image_section:
        facts.in_image_section = facts.sections.size() < max_image_sections;
        if (facts.in_image_section)
            facts.sections.emplace_back();
        else
            facts.too_many_sections = true;
        break;
    case Key::force_section:
        ++facts.force_sections;
        facts.in_image_section = false;
        break;
    case Key::other_section: facts.in_image_section = false; break;
    case Key::data_offset:
        if (section != nullptr) section->data_offset = size_value(value, facts);
        break;
    case Key::bytes_per_pixel:
        if (section != nullptr) section->bytes_per_pixel = read_integer(value);
        break;
    case Key::samples_per_line:
        if (section != nullptr) section->samples_per_line = read_integer(value);
        break;
    case Key::number_of_lines:
        if (section != nullptr) section->lines = read_integer(value);
        break;
    case Key::section_z_scale:
        if (section != nullptr) section->z_scale_line = std::string(value);
        break;
    case Key::version:
        if (facts.version.empty()) facts.version = std::string(trimmed(rest_after(line, match->text.size())));
        break;
    case Key::image_data:
        if (section != nullptr) section->channel = channel_name(value);
        break;
    case Key::feedback: facts.feedback = std::string(value); break;
    case Key::set_amplitude: facts.set_amplitude = last_number(value).value; break;
    case Key::set_deflection: facts.set_deflection = last_number(value).value; break;
    case Key::soft_scale: {
        const std::size_t colon = value.find(':');
        if (colon == std::string_view::npos || colon == 0) break;
        std::string name = ascii_lower(value.substr(0, colon));
        // Named like the sensitivities, but the microscope's mode.
        if (name == "microscopelist" && acquisition.microscope_mode.empty())
            acquisition.microscope_mode = channel_name(value.substr(colon + 1));
        const auto known = facts.soft_scales.find(name);
        if (known != facts.soft_scales.end())
            known->second = std::string(value.substr(colon + 1));
        else if (facts.soft_scales.size() < max_soft_scales)
            facts.soft_scales.emplace(std::move(name), std::string(value.substr(colon + 1)));
        else
            facts.soft_scales_dropped = true;
        break;
    }
    case Key::date:
        if (acquisition.date.empty()) {
            keep_first(acquisition.date, value);
            acquisition.date_iso = iso_date_time(acquisition.date);
        }
        break;
    case Key::description: keep_first(acquisition.description, value); break;
    case Key::microscope: keep_first(acquisition.microscope, value); break;
    case Key::operating_mode: keep_first(acquisition.operating_mode, value); break;
    case Key::scan_angle: {
        double angle = 0.0;
        if (!acquisition.scan_angle && read_whole_decimal(trimmed(value), angle) && std::isfinite(angle))
            acquisition.scan_angle = angle;
        break;
    }
    case Key::scan_line:
        if (section != nullptr) section->scan_line = std::string(trimmed(value));
        break;
    case Key::line_direction:
        if (section != nullptr) section->line_direction = std::string(trimmed(value));
        break;
    }
}

// The Z scale a file of several images shows: the first in a length unit,
// else the first with any; none when no image has one.
const ZScale* shown_z_scale(const std::vector<ZScale>& scales) {
    const ZScale* shown = nullptr;
    for (const ZScale& scale : scales) {
        if (scale.value == -1.0) continue;
        if (scale.length) return &scale;
        if (shown == nullptr) shown = &scale;
    }
    return shown;
}

// The newer dialect's image sections say where their data are. A file list
// whose sections do not is read by the old rules, as it always was.
bool newer_dialect(const HeaderFacts& facts) {
    if (!facts.file_list) return false;
    for (const ImageSection& section : facts.sections)
        if (section.data_offset >= 0) return true;
    return false;
}

// Facts of the newer dialect that reach the ScanInfo once the whole header
// is known: the feedback mode names the setpoint line, the first image
// with a length unit gives the Z scale shown.
void finish_z_scale(HeaderFacts& facts) {
    if (facts.z_scale == -1.0 || usable_z_scale(facts.z_scale)) return;
    facts.z_scale = -1.0;
    facts.z_scale_unusable = true;
    facts.info.has_z_scale = false;
}

void finish_newer_dialect(HeaderFacts& facts) {
    if (!newer_dialect(facts)) return;
    ScanInfo& info = facts.info;
    if (facts.first_note) {
        info.note = *facts.first_note;
        facts.given.note = true;
    }
    const std::string feedback = ascii_lower(facts.feedback);
    std::optional<double> setpoint;
    if (feedback.find("amplitude") != std::string::npos)
        setpoint = facts.set_amplitude;
    else if (feedback.find("deflection") != std::string::npos)
        setpoint = facts.set_deflection;
    if (setpoint) {
        info.setpoint = *setpoint;
        info.has_setpoint = true;
        facts.given.setpoint = true;
    }
    if (facts.z_scale != -1.0) return;  // the file's own key holds
    std::vector<ZScale> scales;
    for (const ImageSection& section : facts.sections)
        scales.push_back(section_z_scale(section.z_scale_line, facts.soft_scales));
    if (const ZScale* shown = shown_z_scale(scales)) {
        info.z_scale = shown->value;
        info.z_unit = shown->unit;
        info.has_z_scale = true;
        facts.given.z_scale = true;
    }
}

std::string unit_text(std::string unit) {
    // Degree and micro signs as the instruments write them: 8-bit, and the
    // degree sometimes as the ordinal sign that sits beside it on a keyboard.
    if (unit == "\xB0" || unit == "\xBA") return "\xC2\xB0";
    if (unit == "\xB5m") return "\xC2\xB5m";
    return unit;
}

bool fits_int32(std::int64_t value) { return value >= 0 && value <= std::numeric_limits<std::int32_t>::max(); }

ScanPlan plan_old_layout(HeaderFacts facts, std::int64_t file_size, const std::string& path) {
    ScanPlan plan;
    if (facts.z_scale == -1.0)
        plan.notices.push_back({NoticeKind::no_z_scale, path});
    if (facts.header_length == -1) {
        plan.notices.push_back({NoticeKind::no_header_size, path});
        facts.header_length = assumed_header_length;
    }
    if (facts.image_length == -1) {
        if (facts.header_length < smallest_lone_image_length) {
            plan.refusal = Failure::no_image_size;
            return plan;
        }
        // A lone length that large can only be an image's.
        plan.notices.push_back({NoticeKind::no_header_size, path});
        facts.image_length = facts.header_length;
        facts.header_length = assumed_header_length;
    }
    // An image of side x side 2-byte samples: the length is 2 side^2.
    const auto root = static_cast<std::int64_t>(std::llround(std::sqrt(static_cast<double>(facts.image_length) * 0.5)));
    const std::optional<std::int64_t> square = size_product(root, root);
    if (facts.size_overflow || facts.image_length <= 0 || !fits_int32(root) || !square ||
        size_product(*square, 2) != facts.image_length) {
        plan.refusal = Failure::unrecognized_size;
        return plan;
    }
    const auto side = static_cast<std::int32_t>(root);
    const int images = facts.two_images ? 2 : 1;
    // Never trust the header's lengths further than the file can back them:
    // a few bytes claiming gigabytes must not make us allocate gigabytes,
    // while a file cut short by a failed copy still converts.
    const std::optional<std::int64_t> sample_bytes = size_product(facts.image_length, images);
    const std::int64_t available = file_size > facts.header_length ? file_size - facts.header_length : 0;
    const std::optional<std::int64_t> backed = size_product(available, 2);
    if (!sample_bytes || (backed && *sample_bytes > *backed)) {
        plan.refusal = Failure::image_exceeds_file;
        return plan;
    }
    std::int64_t second_offset = 0;
    if (!fits_int32(std::int64_t{side} * images) ||
        __builtin_add_overflow(facts.header_length, facts.image_length, &second_offset)) {
        plan.refusal = Failure::unrecognized_size;
        return plan;
    }
    plan.z_scale = facts.z_scale;
    for (int i = 0; i < images; ++i) {
        ImagePlan image;
        image.data_offset = i == 0 ? facts.header_length : second_offset;
        image.samples_per_line = image.lines = side;
        image.scan_size = facts.scan_size;
        image.z_scale = facts.z_scale;
        image.z_unit = "nm";
        image.length_unit = true;
        // The sections, where there are any, describe the images in order.
        if (static_cast<std::size_t>(i) < facts.sections.size()) {
            image.scan_line = facts.sections[i].scan_line;
            image.line_direction = facts.sections[i].line_direction;
        }
        plan.images.push_back(image);
    }
    return plan;
}

ScanPlan plan_newer_dialect(const HeaderFacts& facts, std::int64_t file_size, const std::string& path) {
    ScanPlan plan;
    plan.square_pair_or_single = false;
    if (facts.too_many_sections || facts.size_overflow) {
        plan.refusal = Failure::unrecognized_size;
        return plan;
    }
    bool unusable = facts.z_scale_unusable;
    for (const ImageSection& image_section : facts.sections) {
        const ImageSection* section = &image_section;
        ImagePlan image;
        const std::int64_t samples = section->samples_per_line, lines = section->lines;
        if (section->data_offset < 0 || samples <= 0 || lines <= 0) {
            plan.refusal = Failure::unrecognized_size;
            return plan;
        }
        const std::int64_t count = *size_product(samples, lines);  // both below 2^31
        // Some recordings say 2 bytes a pixel and store 4: the length tells.
        int bytes = section->bytes_per_pixel == -1 ? 2 : section->bytes_per_pixel;
        const std::optional<std::int64_t> four_bytes = size_product(count, 4);
        if (section->data_length != -1 && four_bytes && section->data_length == *four_bytes) bytes = 4;
        const std::optional<std::int64_t> stored = size_product(count, bytes == 4 ? 4 : 2);
        if ((bytes != 2 && bytes != 4) || !four_bytes ||
            (section->data_length != -1 && section->data_length < *stored)) {
            plan.refusal = Failure::unrecognized_size;
            return plan;
        }
        image.data_offset = section->data_offset;
        image.samples_per_line = static_cast<std::int32_t>(samples);
        image.lines = static_cast<std::int32_t>(lines);
        image.bytes_per_sample = bytes;
        // A force volume's image behind a 2-byte header stores each 16-bit
        // count times 256 (less one below 0), as its curves do: read by the
        // high 16 bits it would span a 256th of its Z scale.
        if (facts.force_file && bytes == 4 && section->bytes_per_pixel == 2) image.count_shift = 8;
        image.scan_size = section->scan_size.empty() ? facts.scan_size : section->scan_size;
        image.channel = section->channel;
        image.scan_line = section->scan_line;
        image.line_direction = section->line_direction;
        if (facts.z_scale != -1.0) {
            // The file's own Z scale key holds for every image.
            image.z_scale = facts.z_scale;
            image.z_unit = "nm";
            image.length_unit = true;
        } else {
            const ZScale scale = section_z_scale(section->z_scale_line, facts.soft_scales);
            unusable = unusable || scale.unusable;
            image.z_scale = scale.value;
            image.z_unit = scale.unit;
            image.length_unit = scale.length;
        }
        plan.images.push_back(image);
    }

    // The Z scale printed: the file's key, else the first image in a length
    // unit, else the first image with any.
    plan.z_scale = facts.z_scale;
    if (plan.z_scale == -1.0) {
        std::vector<ZScale> scales;
        for (const ImagePlan& image : plan.images) scales.push_back({image.z_scale, image.z_unit, image.length_unit});
        if (const ZScale* shown = shown_z_scale(scales)) plan.z_scale = shown->value;
    }
    // An image whose scale could not be used is converted as if it had none.
    if (plan.z_scale == -1.0 || unusable) plan.notices.push_back({NoticeKind::no_z_scale, path});
    if (facts.soft_scales_dropped) plan.notices.push_back({NoticeKind::too_many_sensitivities, path});

    // Data that start past the file's end, or more than the file could
    // hold even counting a cut-off tail, are not there.
    std::int64_t first = std::numeric_limits<std::int64_t>::max();
    std::optional<std::int64_t> total = 0, samples = 0;
    std::int64_t width = 0, height = 0;
    for (const ImagePlan& image : plan.images) {
        if (image.data_offset >= file_size) {
            plan.refusal = Failure::image_exceeds_file;
            return plan;
        }
        first = std::min(first, image.data_offset);
        if (total) total = size_sum(*total, image.sample_bytes());
        if (samples) samples = size_sum(*samples, std::int64_t{image.samples_per_line} * image.lines);
        width += image.samples_per_line;  // at most 64 widths below 2^31
        height = std::max<std::int64_t>(height, image.lines);
    }
    const std::optional<std::int64_t> backed = size_product(file_size - first, 2);
    if (!total || !samples || (backed && *total > *backed)) {
        plan.refusal = Failure::image_exceeds_file;
        return plan;
    }
    // Side by side, the picture is as wide as all images and as high as the
    // highest: a tall narrow image beside a wide flat one would be mostly
    // black, so such a layout must not cost more than the samples do.
    const std::optional<std::int64_t> layout = size_product(width, height);
    const std::optional<std::int64_t> twice = size_product(*samples, 2);
    if (!fits_int32(width) || !layout || !twice || *layout > *twice) {
        plan.refusal = Failure::unrecognized_size;
        return plan;
    }
    plan.square_pair_or_single = square_pair_or_single(plan.images);
    return plan;
}

}  // namespace

bool square_pair_or_single(const std::vector<ImagePlan>& images) {
    if (images.empty() || images.size() > 2) return false;
    const ImagePlan& front = images.front();
    const auto square = [&](const ImagePlan& image) {
        return image.samples_per_line == front.samples_per_line && image.lines == front.samples_per_line &&
               image.bytes_per_sample == 2;
    };
    return std::all_of(images.begin(), images.end(), square);
}

namespace {

// A whole number of one to max_digits digits.
std::optional<int> digits(std::string_view word, std::size_t max_digits) {
    if (word.empty() || word.size() > max_digits) return std::nullopt;
    int value = 0;
    for (const char c : word) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The position from 1 of word in names, by the name or its first three letters.
std::optional<int> named(std::string_view word, std::span<const std::string_view> names) {
    for (std::size_t k = 0; k < names.size(); ++k)
        if (equals_ignoring_case(word, names[k]) || equals_ignoring_case(word, names[k].substr(0, 3)))
            return static_cast<int>(k + 1);
    return std::nullopt;
}

constexpr std::string_view month_names[] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};
constexpr std::string_view weekday_names[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

std::optional<std::string> iso_date_time(std::string_view written) {
    const std::vector<std::string_view> words = split_words(written);
    std::size_t k = 0;
    const auto next = [&]() { return k < words.size() ? words[k] : std::string_view(); };
    // hh:mm:ss, the hour of one or two digits
    const std::string_view time = next();
    const std::size_t first_colon = time.find(':');
    if (first_colon == std::string_view::npos || time.size() < first_colon + 6 || time[first_colon + 3] != ':')
        return std::nullopt;
    std::optional<int> hour = digits(time.substr(0, first_colon), 2);
    const std::optional<int> minute = digits(time.substr(first_colon + 1, 2), 2);
    const std::optional<int> second = digits(time.substr(first_colon + 4), 2);
    if (!hour || !minute || !second || time.size() != first_colon + 6 || *minute > 59 || *second > 59)
        return std::nullopt;
    ++k;
    const bool am = equals_ignoring_case(next(), "AM"), pm = equals_ignoring_case(next(), "PM");
    if (am || pm) {
        if (*hour < 1 || *hour > 12) return std::nullopt;
        hour = *hour % 12 + (pm ? 12 : 0);
        ++k;
    }
    if (*hour > 23) return std::nullopt;
    if (named(next(), weekday_names)) ++k;
    const std::optional<int> month = named(next(), month_names);
    if (!month) return std::nullopt;
    ++k;
    const std::optional<int> day = digits(next(), 2);
    if (day) ++k;
    const std::optional<int> year = next().size() == 4 ? digits(next(), 4) : std::nullopt;
    if (year) ++k;
    if (!day || !year || k != words.size() || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
    return format_c("%04d-%02d-%02dT%02d:%02d:%02d", *year, *month, *day, *hour, *minute, *second);
}

std::string channel_name(std::string_view image_data) {
    for (const auto& [open, close] : {std::pair{'"', '"'}, std::pair{'[', ']'}}) {
        const std::size_t first = image_data.find(open);
        if (first == std::string_view::npos) continue;
        const std::size_t last = image_data.find(close, first + 1);
        if (last != std::string_view::npos) return std::string(trimmed(image_data.substr(first + 1, last - first - 1)));
    }
    return std::string(trimmed(image_data));
}

HeaderFacts scan_header(std::span<const std::uint8_t> bytes) {
    HeaderFacts facts;
    int data_length_lines = 0;
    std::string_view line;
    std::size_t pos = 0;
    bool first_line = true;
    while (static_cast<std::int64_t>(pos) < header_scan_limit) {
        const LineRead read = read_line(bytes, pos, line, max_header_line);
        if (!read.got_line) break;
        facts.consumed += read.consumed;
        apply_header_line(line, facts, data_length_lines, first_line);
        first_line = false;
        // The scan stops only once it has passed the header length, so its
        // last line reaches into the samples and is tested like any other.
        if (facts.header_length != -1 && facts.consumed > facts.header_length) break;
        if (read.reached_end) break;
    }
    finish_z_scale(facts);
    finish_newer_dialect(facts);
    return facts;
}

void note_header_info(const HeaderFacts& facts, ScanInfo& info) {
    const ScanInfo& own = facts.info;
    if (facts.given.z_scale) {
        info.z_scale = own.z_scale;
        info.z_unit = own.z_unit;
        info.has_z_scale = own.has_z_scale;
    }
    if (facts.given.scan_rate) info.scan_rate = own.scan_rate;
    if (facts.given.scan_size) info.scan_size = own.scan_size;
    if (facts.given.setpoint) {
        info.setpoint = own.setpoint;
        info.has_setpoint = own.has_setpoint;
    }
    if (facts.given.note) info.note = own.note;
}

ZScale section_z_scale(const std::string& z_scale_line, const std::map<std::string, std::string>& soft_scales) {
    ZScale scale;
    const LastNumber hard = last_number(z_scale_line);
    if (!hard.value) return scale;
    // The sensitivity named in brackets turns volts into the unit it gives
    // per volt; one without a unit (or none at all) leaves volts.
    double factor = 1.0;
    std::string unit = hard.unit;
    const std::size_t open = z_scale_line.find('[');
    const std::size_t close = open == std::string::npos ? open : z_scale_line.find(']', open);
    if (close != std::string::npos) {
        const auto soft = soft_scales.find(ascii_lower(z_scale_line.substr(open + 1, close - open - 1)));
        if (soft != soft_scales.end()) {
            const LastNumber sensitivity = last_number(soft->second);
            if (sensitivity.value && !sensitivity.unit.empty()) {
                factor = *sensitivity.value;
                unit = sensitivity.unit;
                if (unit.size() > 2 && unit.ends_with("/V")) unit.resize(unit.size() - 2);
            }
        }
    }
    scale.value = *hard.value * factor;
    scale.unit = unit_text(unit);
    if (const std::optional<double> nanometres = nanometres_per(unit)) {
        scale.value *= *nanometres;
        scale.unit = "nm";
        scale.length = true;
    }
    if (!usable_z_scale(scale.value)) {
        ZScale none;
        none.unusable = true;
        return none;
    }
    return scale;
}

// A file without a single header key is no scan: one line says so, instead
// of a warning for each key it lacks.
static ScanPlan no_scan_said_once(ScanPlan plan, const HeaderFacts& facts) {
    if (plan.refusal && facts.keys_found == 0) {
        plan.notices.clear();
        plan.refusal = Failure::not_a_scan;
    }
    return plan;
}

namespace {

ScanPlan plan_images(const HeaderFacts& facts, std::int64_t file_size, const std::string& path) {
    ScanPlan plan;
    if (facts.force_file) {
        // Its curves are planned from the header's text (force_plan.h); a
        // force volume's image is planned here as any image is.
        for (const ImageSection& section : facts.sections)
            if (section.data_offset >= 0) return plan_newer_dialect(facts, file_size, path);
        plan.square_pair_or_single = false;
        return plan;
    }
    // An offset or a length past 64 bits describes no file that can exist.
    if (facts.size_overflow) {
        plan.refusal = Failure::unrecognized_size;
        return plan;
    }
    if (!newer_dialect(facts)) {
        // A file list that describes images but none of their data: force
        // curves or an empty recording, nothing to picture.
        if (facts.file_list && facts.force_sections > 0 && facts.sections.empty()) {
            plan.refusal = Failure::force_curves;
            return plan;
        }
        return no_scan_said_once(plan_old_layout(facts, file_size, path), facts);
    }
    return plan_newer_dialect(facts, file_size, path);
}

}  // namespace

ScanPlan plan_scan(const HeaderFacts& facts, std::int64_t file_size, const std::string& path) {
    ScanPlan plan = plan_images(facts, file_size, path);
    for (ImagePlan& image : plan.images) {
        image.value_unit = image.z_scale != -1.0 ? image.z_unit : std::string();
        image.pixel = pixel_size(image.scan_size, image.samples_per_line, image.lines);
    }
    plan.header_info = facts.info;
    plan.version = facts.version;
    plan.file_list = facts.file_list || facts.force_file;
    plan.acquisition = facts.acquisition;
    return plan;
}

}  // namespace dozaru
