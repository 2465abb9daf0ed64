#include "run/scan_values.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "base/checksum.h"
#include "base/line_reader.h"
#include "base/numbers.h"
#include "base/text_encoding.h"
#include "flatten/prepass.h"
#include "outputs/scan_record.h"
#include "run/force_file.h"
#include "run/other_format.h"
#include "run/scan_file.h"
#include "scan/sample_source.h"

namespace dozaru {
namespace {

// The header's lines all start within the scan limit; the last may reach a
// line's length past it.
constexpr std::int64_t header_bytes_read = header_scan_limit + 1024;
constexpr std::size_t longest_header_line = 4096;

// Closes the file on every way out.
struct OpenFile {
    int fd = -1;
    ~OpenFile() {
        if (fd >= 0) close(fd);
    }
};

// Image k's samples from the file, in picture order.
void read_image(const FileSource& file, ImageValues& image) {
    const ImagePlan& plan = image.plan;
    const auto width = static_cast<std::size_t>(plan.samples_per_line);
    const auto lines = static_cast<std::size_t>(plan.lines);
    const std::size_t row_bytes = width * static_cast<std::size_t>(plan.bytes_per_sample);
    std::vector<std::uint8_t> row(row_bytes);
    image.values.resize(width * lines);
    if (plan.bytes_per_sample == 4)
        image.raw32.resize(width * lines);
    else
        image.raw16.resize(width * lines);
    for (std::size_t stored = 0; stored < lines; ++stored) {
        file.read(plan.data_offset + static_cast<std::int64_t>(stored * row_bytes), row_bytes, row.data());
        const std::size_t first = (lines - 1 - stored) * width;
        double* values = image.values.data() + first;
        // As the heights are made: the 16-bit value first, then its worth.
        if (plan.bytes_per_sample == 4) {
            std::int32_t* raw = image.raw32.data() + first;
            std::memcpy(raw, row.data(), row_bytes);
            const double per_count = plan.count_shift == 8 ? 256.0 : 65536.0;
            for (std::size_t x = 0; x < width; ++x) values[x] = raw[x] / per_count * image.step;
        } else {
            std::int16_t* raw = image.raw16.data() + first;
            std::memcpy(raw, row.data(), row_bytes);
            for (std::size_t x = 0; x < width; ++x) values[x] = static_cast<double>(raw[x]) * image.step;
        }
    }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> header_lines(std::span<const std::uint8_t> bytes,
                                                              std::int64_t header_length) {
    std::int64_t limit = header_length > 0 ? std::min(header_length, header_bytes_read) : header_bytes_read;
    limit = std::min<std::int64_t>(limit, static_cast<std::int64_t>(bytes.size()));
    const std::span<const std::uint8_t> header = bytes.first(static_cast<std::size_t>(limit));
    std::vector<std::pair<std::string, std::string>> lines;
    std::size_t pos = 0;
    while (pos < header.size()) {
        std::string_view line;
        if (!read_line(header, pos, line, longest_header_line).got_line) break;
        // The header text ends at a Ctrl-Z.
        const std::size_t end = line.find('\x1a');
        const bool last = end != std::string_view::npos;
        line = line.substr(0, end);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
        if (line.size() > 1 && line.front() == '\\') {
            line.remove_prefix(1);
            if (line.starts_with("*File list end")) break;
            // "@2:Z scale: V [...]": the key ends at the first colon a blank
            // or the line's end follows.
            std::size_t colon = line.find(": ");
            if (colon == std::string_view::npos && line.back() == ':') colon = line.size() - 1;
            if (colon != std::string_view::npos) {
                const std::string_view value = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string_view{};
                lines.emplace_back(utf8_from_8bit(line.substr(0, colon)), utf8_from_8bit(trimmed(value)));
            }
        }
        if (last) break;
    }
    return lines;
}

namespace {

// A file of another family: read whole into the model, its images planned
// as a run plans them, their values the model's own in the plan's unit
// (NaN where never recorded) and its samples the run's 4-byte ones.
std::optional<FileWarning> read_other_values(ScanFormat format, int fd, std::int64_t size,
                                             std::vector<std::uint8_t>& bytes, ScanValues& scan) {
    const std::string& path = scan.path;
    if (static_cast<std::int64_t>(bytes.size()) < size) {
        bytes.resize(static_cast<std::size_t>(size));
        bytes.resize(read_fully(fd, 0, bytes.size(), bytes.data()));
    }
    ModelResult result = read_scan_model(format, bytes);
    if (const FormatRefusal* refused = std::get_if<FormatRefusal>(&result)) return format_warning(*refused, path);
    const ScanModel& model = std::get<ScanModel>(result);
    LargeBuffer samples;
    std::int64_t sample_bytes = 0;
    if (!plan_model(model, scan.plan, samples, sample_bytes)) throw std::bad_alloc();
    if (scan.plan.images.empty()) return FileWarning{Failure::force_curves, path, {}, 0};
    scan.header_lines = model.metadata;
    for (std::size_t k = 0; k < scan.plan.images.size(); ++k) {
        const ImagePlan& plan = scan.plan.images[k];
        ImageValues& image = scan.images.emplace_back();
        image.plan = plan;
        image.step = plan.z_scale / 65536.0;
        const auto width = static_cast<std::size_t>(plan.samples_per_line);
        const auto lines = static_cast<std::size_t>(plan.lines);
        image.raw32.resize(width * lines);
        image.values.resize(width * lines);
        const std::uint8_t* stored = samples.bytes() + plan.data_offset;
        for (std::size_t row = 0; row < lines; ++row) {
            // Picture order: the first stored row last.
            const std::size_t first = (lines - 1 - row) * width;
            std::memcpy(image.raw32.data() + first, stored + row * width * 4, width * 4);
            for (std::size_t x = 0; x < width; ++x) {
                const std::int32_t raw = image.raw32[first + x];
                image.values[first + x] =
                    raw == missing_sample ? NAN : raw / 65536.0 * image.step + plan.value_offset;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

std::variant<ScanValues, FileWarning> read_scan_values(const std::string& path) {
    struct stat status {};
    std::string reason;
    OpenFile file{open_regular(path, status, reason)};
    if (file.fd < 0) return FileWarning{Failure::bad_file_name, path, reason, 0};
    const std::int64_t size = status.st_size;
    std::vector<std::uint8_t> header(static_cast<std::size_t>(std::clamp<std::int64_t>(size, 0, header_bytes_read)));
    header.resize(read_fully(file.fd, 0, header.size(), header.data()));

    ScanValues scan;
    scan.path = path;
    if (const std::optional<ScanFormat> format = detect_format(header)) {
        if (std::optional<FileWarning> refused = read_other_values(*format, file.fd, size, header, scan))
            return *refused;
        return scan;
    }
    const HeaderFacts facts = scan_header(header);
    scan.plan = plan_scan(facts, size, path);
    if (facts.force_file && !scan.plan.refusal) plan_force_curves(scan.plan, header, size, path);
    if (scan.plan.refusal) return FileWarning{*scan.plan.refusal, path, {}, 0};
    // Curves are not values of images: a single curve has none to give.
    if (scan.plan.images.empty()) return FileWarning{Failure::force_curves, path, {}, 0};
    scan.header_lines = header_lines(header, facts.header_length);

    const FileSource source(file.fd);
    for (const ImagePlan& plan : scan.plan.images) {
        ImageValues& image = scan.images.emplace_back();
        image.plan = plan;
        if (plan.z_scale != -1.0) image.step = plan.z_scale / 65536.0;
        read_image(source, image);
    }
    // A file that shrank after its header was read.
    if (source.came_up_short() &&
        std::none_of(scan.plan.notices.begin(), scan.plan.notices.end(),
                     [](const Notice& notice) { return notice.kind == NoticeKind::file_shorter; }))
        scan.plan.notices.push_back({NoticeKind::file_shorter, path});
    return scan;
}

std::string scan_facts_json(const ScanValues& scan) {
    ScanRecord record;
    record.input = input_record(scan.path);
    struct stat status {};
    std::string reason;
    OpenFile file{open_regular(scan.path, status, reason)};
    if (file.fd >= 0) record.input.sha256 = sha256_hex_of_file(file.fd);
    record.header = header_record(scan.plan);
    for (std::size_t k = 0; k < scan.images.size(); ++k) record.images.push_back(image_record(scan.images[k].plan, k));
    for (const Notice& notice : scan.plan.notices) record.warnings.push_back(notice_text(notice));
    return record_json(record);
}

std::string correct_values(std::span<double> values, std::int64_t width, std::int64_t lines, double step,
                           const ConversionSettings& settings, const Parallel& parallel) {
    // A mask without a fit leaves the values as they are, in their unit.
    const std::string warning = settings.mask && !mask_in_force(settings) ? mask_without_fit_warning() : "";
    if (!prepass_wanted(settings) || width <= 0 || lines <= 0) {
        for (double& value : values) value *= step;
        return warning;
    }
    const auto row = static_cast<std::size_t>(width);
    // The corrections count rows as stored: the picture's last row first.
    std::vector<double> stored(values.size());
    for (std::int64_t y = 0; y < lines; ++y)
        std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * row), row,
                    stored.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(lines - 1 - y) * row));
    const std::vector<double> original = settings.mask ? stored : std::vector<double>{};
    PrepassScratch scratch;
    scratch.reserve(stored.size(), settings, parallel.threads());
    const ReloadValues reload = [&](std::span<double> again) { std::copy(original.begin(), original.end(), again.begin()); };
    // Values never recorded (NaN, from another family's file) stay out of the fits.
    if (std::any_of(stored.begin(), stored.end(), [](double value) { return std::isnan(value); }))
        correct_image_with_missing(stored, width, lines, settings, scratch, parallel, reload);
    else
        correct_image(stored, width, lines, settings, scratch, parallel, reload);
    for (std::int64_t y = 0; y < lines; ++y) {
        const double* from = stored.data() + static_cast<std::size_t>(lines - 1 - y) * row;
        double* to = values.data() + static_cast<std::size_t>(y) * row;
        for (std::size_t x = 0; x < row; ++x) to[x] = from[x] * step;
    }
    return {};
}

}  // namespace dozaru
