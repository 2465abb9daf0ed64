#include "run/scan_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "scan/calibration.h"
#include "outputs/figure.h"
#include "outputs/gray16_png.h"
#include "outputs/heights_writer.h"
#include "base/checksum.h"
#include "base/line_reader.h"
#include "base/numbers.h"
#include "scan/sample_source.h"
#include "base/text_encoding.h"
#include "outputs/tiff_writer.h"
#include "picture/shrink.h"
#include "run/up_to_date.h"
#include "run/force_file.h"
#include "run/other_format.h"
#include "outputs/curves_csv.h"
#include "outputs/force_plot.h"

namespace dozaru {

std::string info_file_name(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

std::string images_text(std::size_t images) {
    if (images < 2) return "";
    if (images == 2) return "Double image";
    return format_c("%zu images", images);
}

// A header's lines all start within the scan limit; the last may reach a
// line's length past it.
constexpr std::int64_t header_read_size = header_scan_limit + 1024;

// Up to this, a file is read whole even when its values are held too.
constexpr std::int64_t whole_beside_values = std::int64_t{8} << 20;


// The plan of a file from its first bytes: its images, and a force file's curves.
ScanPlan plan_file(std::span<const std::uint8_t> bytes, const HeaderFacts& facts, std::int64_t file_size,
                   const std::string& path) {
    ScanPlan plan = plan_scan(facts, file_size, path);
    if (facts.force_file && !plan.refusal) plan_force_curves(plan, bytes, file_size, path);
    return plan;
}

}  // namespace

// The header's own facts for the record, not the run's ScanInfo, which
// keeps values of earlier files where this one has none.
// A refused file's plan holds no image to measure.
HeaderRecord header_record(const ScanPlan& plan) {
    const ScanInfo& own = plan.header_info;
    const AcquisitionFacts& acquisition = plan.acquisition;
    HeaderRecord header;
    header.dialect = plan.file_list ? HeaderDialect::file_list : HeaderDialect::old;
    header.version = plan.version;
    header.date = acquisition.date;
    header.date_iso = acquisition.date_iso;
    header.description = acquisition.description;
    header.microscope = acquisition.microscope;
    header.operating_mode = acquisition.operating_mode;
    header.microscope_mode = acquisition.microscope_mode;
    if (acquisition.scan_angle) header.scan_angle = Quantity{*acquisition.scan_angle, "rad"};
    header.scan_size = scan_size_record(trimmed(own.scan_size));
    if (!plan.refusal && !plan.images.empty()) {
        header.samples_per_line = plan.images.front().samples_per_line;
        header.lines = plan.images.front().lines;
    }
    if (own.has_setpoint) header.setpoint = Quantity{own.setpoint, "V"};
    if (own.scan_rate != 0.0) header.scan_rate = Quantity{own.scan_rate, "Hz"};
    header.note = std::string(trimmed(own.note));
    header.format = plan.format;
    header.metadata = plan.metadata;
    return header;
}

ImageRecord image_record(const ImagePlan& image, std::size_t k) {
    ImageRecord out;
    out.index = static_cast<int>(k + 1);
    out.channel = utf8_from_8bit(image.channel);
    out.unit = image.value_unit;
    out.scan_line = image.scan_line;
    out.line_direction = image.line_direction;
    out.samples_per_line = image.samples_per_line;
    out.lines = image.lines;
    out.bytes_per_sample = image.bytes_per_sample;
    if (image.z_scale != -1.0) out.z_scale = Quantity{image.z_scale, image.z_unit};
    out.pixel = image.pixel;
    out.missing = image.missing;
    return out;
}

namespace {

// The header record of a file that was refused before its conversion: the
// job that read it went with the refusal, so its first bytes are read again.
// None when they cannot be.
std::optional<HeaderRecord> refused_header_record(int fd, std::int64_t file_size, const std::string& path) {
    try {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min(file_size, header_read_size)));
        bytes.resize(read_fully(fd, 0, bytes.size(), bytes.data()));
        // Another family's file unread says only its format.
        if (const std::optional<ScanFormat> format = detect_format(bytes)) {
            HeaderRecord header;
            header.format = std::string(format_name(*format));
            return header;
        }
        return header_record(plan_file(bytes, scan_header(bytes), file_size, path));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// The steps in force as the record lists them, from the words that name
// them: the scars with how many were mended, and the auto range only where
// no range was asked for the image.
std::vector<CorrectionStep> correction_steps(const ConversionSettings& settings, std::int64_t scars = 0,
                                             bool fixed = false) {
    StepsInForce steps = steps_in_force(settings);
    if (fixed) steps.autorange.reset();
    std::vector<CorrectionStep> listed;
    if (steps.scars)
        listed.push_back({"scars", {{"threshold", *steps.scars}, {"mended", static_cast<std::int64_t>(scars)}}});
    if (steps.level != 0) listed.push_back({"level", {{"method", std::string(level_method_name(steps.level))}}});
    if (steps.align != 0) listed.push_back({"align", {{"method", std::string(align_method_name(steps.align))}}});
    if (steps.mask) listed.push_back({"mask", {{"deviations", *steps.mask}}});
    if (steps.autorange) listed.push_back({"autorange", {{"percent", *steps.autorange}}});
    return listed;
}

// Keeps the images that chosen names (a channel name in any case, or a
// position from 1), in file order; false when none is left. A name that
// chooses no image is told, so that a typing error does not go unseen.
bool keep_chosen_channels(ScanPlan& plan, const std::vector<std::string>& chosen, const std::string& path,
                          FileReport& report) {
    // Another family's images are also chosen by their name with the
    // direction, as Gwyddion titles them: "Z (Forward)".
    auto chooses = [&plan](const std::string& name, const ImagePlan& image, std::size_t k) {
        return equals_ignoring_case(name, image.channel) || name == std::to_string(k + 1) ||
               (plan.format && !image.line_direction.empty() &&
                equals_ignoring_case(name, image.channel + " (" + image.line_direction + ")"));
    };
    std::vector<ImagePlan> kept;
    for (std::size_t k = 0; k < plan.images.size(); ++k) {
        const ImagePlan& image = plan.images[k];
        if (std::any_of(chosen.begin(), chosen.end(), [&](const std::string& name) { return chooses(name, image, k); }))
            kept.push_back(image);
    }
    // A file with none of them is passed over with its own notice instead.
    if (!kept.empty())
        for (const std::string& name : chosen) {
            bool found = false;
            for (std::size_t k = 0; k < plan.images.size() && !found; ++k) found = chooses(name, plan.images[k], k);
            if (!found) report.notice({NoticeKind::channel_not_in_file, path, 0, name});
        }
    plan.images = std::move(kept);
    plan.square_pair_or_single = square_pair_or_single(plan.images);
    return !plan.images.empty();
}

// A picture of this few of the tone curve's 256 levels shows (almost)
// nothing: one grey, or a few bands where the data hold a surface (a
// recording whose height spans a sixteenth of its Z scale gives 16).
constexpr int few_levels = 16;

// Tells of a picture that shows (almost) nothing, and what to try.
void tell_few_levels(const ScanPlan& plan, std::size_t k, int levels, const std::string& path, FileReport& report) {
    // An image of a few pixels cannot use many levels: only a picture large
    // enough to show a surface is judged.
    const ImagePlan& image = plan.images[k];
    if (levels > few_levels || std::int64_t{image.samples_per_line} * image.lines < 64 * 64) return;
    const std::string& channel = image.channel;
    const std::string name = channel.empty() ? format_c("Image %zu", k + 1) : utf8_from_8bit(channel);
    report.notice({NoticeKind::few_levels, path, levels, name});
}

double seconds_since(std::chrono::steady_clock::time_point started) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// The record's own facts and what the user was told, lesser warnings first
// (the record drops their line ends). fd: the input as it was read, for its
// checksum; none when -1.
ScanRecord base_record(const std::string& path, int fd, const ConversionSettings& settings,
                       std::chrono::steady_clock::time_point started, const std::vector<Notice>& notices,
                       const std::vector<FileWarning>& warnings) {
    ScanRecord record;
    record.input = input_record(path);
    if (fd >= 0) record.input.sha256 = sha256_hex_of_file(fd);
    record.settings = settings.words;
    for (const Notice& notice : notices) record.warnings.push_back(notice_text(notice));
    for (const FileWarning& warning : warnings) record.warnings.push_back(warning_words(warning));
    if (!warnings.empty()) record.failure = warning_words(warnings.back());
    record.seconds = seconds_since(started);
    return record;
}

// The record as NAME.json, added to what the file wrote; a record that
// cannot be written is reported as a file that could not be.
void write_record_reported(const std::string& path, const ScanRecord& record, FileReport& report,
                           std::vector<OutputRecord>& written) {
    const std::string name = output_name(path, OutputKind::record, 0);
    const WriteResult write = write_record(name, record);
    if (write)
        written.push_back({name, OutputKind::record});
    else
        report.warn({Failure::file_not_written, name, write_result_text(write), 0});
}


// A force file's own outputs: its curves as text, a force volume's maps,
// a single curve's plot. written_or_failed takes each write's result.
template <typename Taken>
void write_force_outputs(const ScanJob& job, const ForceAnalysis& force, const ColorTable& table,
                         const Taken& written_or_failed) {
    const ForcePlan& plan = *job.plan.force;
    const ConversionSettings& settings = job.settings;
    const std::string curves = output_name(job.output_base, OutputKind::curves, 0);
    written_or_failed(curves, OutputKind::curves, write_curves_csv(curves, plan, force.curves));
    if (plan.volume) {
        OutputTags tags;
        if (!job.plan.images.empty()) tags.pixel = job.plan.images.front().pixel;
        const std::pair<ForceMap, OutputKind> maps[] = {{ForceMap::adhesion, OutputKind::adhesion},
                                                        {ForceMap::max_force, OutputKind::max_force},
                                                        {ForceMap::modulus, OutputKind::modulus}};
        for (const auto& [map, kind] : maps) {
            if (map == ForceMap::modulus && !force.modulus) continue;
            const std::vector<float> values = force_map(plan, force, map);
            tags.value_unit = map == ForceMap::modulus ? "kPa" : force.result_unit;
            const std::string output = output_name(job.output_base, kind, 0);
            const auto width = static_cast<std::uint32_t>(plan.columns);
            const WriteResult write = write_heights(
                output, width, static_cast<std::uint32_t>(plan.rows),
                [&](std::uint32_t y, std::uint8_t* out) {
                    std::memcpy(out, values.data() + std::size_t{y} * width, std::size_t{width} * sizeof(float));
                    return true;
                },
                settings.compress, tags);
            written_or_failed(output, kind, write);
        }
    } else if (settings.figure) {
        const ForcePlot plot = force_plot(plan, force, utf8_from_8bit(info_file_name(job.path)), settings, table);
        for (const FigureFormat format : settings.figure->formats()) {
            const std::string output = output_name(job.output_base, OutputKind::figure, 0, format);
            written_or_failed(output, OutputKind::figure, write_force_plot(output, plot, format), format);
        }
    }
}

// A force file in the window: a single curve's plot as its picture, a
// force volume's maps after its image's.
void preview_force(const ScanJob& job, const SampleSource& source, const ColorTable& table, FileReport& report,
                   ScanPreview& preview) {
    const ForcePlan& plan = *job.plan.force;
    const std::int64_t held = job.whole_file ? job.bytes_held : job.file_size;
    std::optional<ForceAnalysis> force;
    try {
        force = analyse_force(plan, plan_curves(job.plan, source, held), job.settings, job.path, report);
    } catch (const std::bad_alloc&) {
        report.warn({Failure::not_enough_memory, job.path, {}, 0});
        return;
    }
    if (!plan.volume) {
        std::string problem;
        const ForcePlot plot = force_plot(plan, *force, utf8_from_8bit(info_file_name(job.path)), job.settings, table);
        if (std::optional<RgbImage> image = draw_force_plot_image(plot, problem)) preview.pictures.push_back(std::move(*image));
        return;
    }
    const std::optional<PixelSize> pixel = job.plan.images.empty() ? std::nullopt : job.plan.images.front().pixel;
    for (const FigurePanel& panel : force_map_panels(plan, *force, pixel, job.settings, table)) {
        RgbImage& picture = preview.pictures.emplace_back();
        picture.width = panel.width;
        picture.height = panel.height;
        if (pixel) picture.pixel_aspect = pixel->height / pixel->width;
        picture.rgb.resize(std::size_t{panel.width} * panel.height * 3);
        for (std::uint32_t y = 0; y < panel.height; ++y) panel.rows(y, picture.rgb.data() + std::size_t{y} * panel.width * 3);
    }
}

}  // namespace

void record_refusal(FileReport& report, const std::string& output_base, const ConversionSettings& settings,
                    std::chrono::steady_clock::time_point started, bool record, bool kept) {
    // The record tells what the user was told; its own failure comes after.
    if (record && (settings.json || kept)) {
        struct stat status {};
        std::string reason;
        const int fd = open_regular(report.path, status, reason);
        ScanRecord refused = base_record(report.path, fd, settings, started, report.notices(), report.warnings());
        if (fd >= 0) {
            if (std::optional<HeaderRecord> header = refused_header_record(fd, status.st_size, report.path))
                refused.header = std::move(*header);
            close(fd);
        }
        if (kept) report.record = record_json(refused);
        if (settings.json) write_record_reported(output_base, refused, report, report.outputs);
    }
    report.seconds = seconds_since(started);
}

namespace {

// A file of another family, read whole into the model and planned as 4-byte
// samples that take the place of its bytes. False, with the file's report
// finished, when it cannot be read.
bool open_other_format(ScanJob& job, ScanFormat format, const ConversionLimits& limits, ScanInfo& info,
                       FileReport& report, bool in_folder) {
    const std::string& path = job.path;
    LargeBuffer& bytes = job.buffers->file;
    auto refuse = [&](const FileWarning& warning) {
        report.skip(path, warning);
        return false;
    };
    if (job.file_size > limits.whole_file_limit)
        return refuse(format_warning(
            {format, format_c("larger than the %lld MiB read whole", static_cast<long long>(limits.whole_file_limit >> 20))},
            path));
    if (job.bytes_held < job.file_size) {
        if (!bytes.reserve(static_cast<std::size_t>(job.file_size))) return refuse({Failure::not_enough_memory, path, {}, 0});
        job.bytes_held = static_cast<std::int64_t>(
            read_fully(job.fd, 0, static_cast<std::size_t>(job.file_size), bytes.bytes()));
    }
    ScanPlan& plan = job.plan;
    try {
        ModelResult result = read_scan_model(format, {bytes.bytes(), static_cast<std::size_t>(job.bytes_held)});
        if (const FormatRefusal* refused = std::get_if<FormatRefusal>(&result)) return refuse(format_warning(*refused, path));
        const ScanModel& model = std::get<ScanModel>(result);
        std::int64_t sample_bytes = 0;
        if (!plan_model(model, plan, bytes, sample_bytes)) return refuse({Failure::not_enough_memory, path, {}, 0});
        job.bytes_held = sample_bytes;
        job.whole_file = true;
    } catch (const std::bad_alloc&) {
        return refuse({Failure::not_enough_memory, path, {}, 0});
    }
    if (plan.images.empty() && !plan.force) {
        // Curves that are no force curve: nothing to picture.
        if (!in_folder) return refuse({Failure::force_curves, path, {}, 0});
        report.notice({NoticeKind::force_curves, path});
        report.finish(path, FileOutcome::passed_over);
        return false;
    }
    if (plan.force)
        for (const std::string& missing : plan.force->missing)
            report.notice({NoticeKind::force_uncalibrated, path, 0, missing});
    note_model_info(plan, info);
    for (std::size_t k = 0; k < plan.images.size(); ++k)
        if (const std::int64_t missing = plan.images[k].missing.value_or(0); missing > 0)
            report.notice({NoticeKind::missing_samples, path, static_cast<int>(k + 1), std::to_string(missing)});
    return true;
}

}  // namespace

ScanJob::~ScanJob() {
    if (fd >= 0) close(fd);
}

ScanPlan read_scan_plan(std::span<const std::uint8_t> header_bytes, std::int64_t file_size, const std::string& path,
                        ScanInfo& info, FileReport& report, bool in_folder) {
    const HeaderFacts facts = scan_header(header_bytes);
    note_header_info(facts, info);
    ScanPlan plan = plan_file(header_bytes, facts, file_size, path);
    for (const Notice& notice : plan.notices) report.notice(notice);
    // Force curves lie beside the images of a day at the instrument, and so
    // do notes, protocols and pictures of other programs.
    if (plan.refusal == Failure::force_curves && in_folder)
        report.notice({NoticeKind::force_curves, path});
    else if (plan.refusal == Failure::not_a_scan && in_folder)
        report.notice({NoticeKind::not_a_scan, path});
    else if (plan.refusal)
        report.warn({*plan.refusal, path, {}, plan.force_problem ? static_cast<int>(*plan.force_problem) : 0});
    return plan;
}

std::optional<std::size_t> images_to_convert(int fd, std::int64_t file_size, const std::string& path,
                                             const ConversionSettings& settings, ForceOutputs* force) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::clamp<std::int64_t>(file_size, 0, header_read_size)));
    bytes.resize(read_fully(fd, 0, bytes.size(), bytes.data()));
    ScanPlan plan;
    if (const std::optional<ScanFormat> format = detect_format(bytes)) {
        // Another family's file is read whole to count its images.
        if (file_size > header_read_size) {
            try {
                bytes.resize(static_cast<std::size_t>(file_size));
            } catch (const std::bad_alloc&) {
                return std::nullopt;
            }
            bytes.resize(read_fully(fd, 0, bytes.size(), bytes.data()));
        }
        plan = plan_other_file(*format, bytes, path);
    } else {
        plan = plan_file(bytes, scan_header(bytes), file_size, path);
    }
    FileReport unheard;  // a file that is then up to date says nothing
    if (plan.refusal || (!settings.channels.empty() && !keep_chosen_channels(plan, settings.channels, path, unheard)))
        return std::nullopt;
    if (force != nullptr) *force = force_outputs(plan, settings);
    return plan.images.size();
}

void announce_scan(const ScanPlan& plan, const std::string& path, ScanInfo& info, FileReport& report) {
    info.force_ramp.clear();
    info.spring_constant.reset();
    if (plan.force) {
        const ForcePlan& force = *plan.force;
        if (force.ramp_size)
            info.force_ramp = format_c("%.4g %s", *force.ramp_size, force.z_unit.c_str());
        else
            info.force_ramp = force.z_source == ZSource::height_sensor ? "height sensor" : "size n/a";
        if (force.ramp_rate) info.force_ramp += format_c(" at %.4g Hz", *force.ramp_rate);
        info.force_ramp += format_c(", %d + %d points", static_cast<int>(force.extend_points),
                                    static_cast<int>(force.retract_points));
        info.spring_constant = force.spring_constant;
    }
    if (plan.force && plan.images.empty()) {
        info.double_image = 0;
        info.image_count = 0;
        report.print(format_c("%s: Force curve \t Points: %d+%d\n", path.c_str(),
                              static_cast<int>(plan.force->extend_points), static_cast<int>(plan.force->retract_points)));
        return;
    }
    const ImagePlan& first = plan.images.front();
    info.samples_per_line = first.samples_per_line;
    info.number_of_lines = first.lines;
    info.double_image = plan.images.size() > 1 ? 1 : 0;
    info.image_count = static_cast<std::int32_t>(plan.images.size());
    report.print(format_c("%s: Z-Scale = %f \t Size: %dx%d %s\n", path.c_str(), plan.z_scale,
                            static_cast<int>(first.samples_per_line), static_cast<int>(first.lines),
                            images_text(plan.images.size()).c_str()));
    if (plan.force)
        report.print(format_c("%s: Force volume \t Points: %d+%d\n", path.c_str(),
                              static_cast<int>(plan.force->extend_points), static_cast<int>(plan.force->retract_points)));
}

std::unique_ptr<ScanJob> open_scan(const std::string& path, const ConversionSettings& settings, bool thumbnail_wanted,
                                   std::unique_ptr<RenderBuffers> buffers, const ConversionLimits& limits,
                                   ScanInfo& info, FileReport& report, bool in_folder) {
    info.file_name = info_file_name(path);

    auto job = std::make_unique<ScanJob>();
    job->started = std::chrono::steady_clock::now();
    job->path = path;
    job->output_base = path;
    job->settings = settings;
    job->buffers = buffers ? std::move(buffers) : std::make_unique<RenderBuffers>();
    // Only regular files are scan files.
    struct stat status {};
    std::string reason;
    job->fd = open_regular(path, status, reason);
    if (job->fd < 0) {
        report.skip(path, {Failure::bad_file_name, path, reason, 0});
        return nullptr;
    }
    job->file_size = status.st_size;

    // A small file is read whole now, in one read; of a larger one the
    // header. An image that is corrected is read into values anyway: its
    // file bytes are not held beside them unless they are few.
    const bool corrected = values_wanted(settings);
    job->whole_file = job->file_size <= limits.whole_file_limit &&
                      (!corrected || job->file_size <= std::min(limits.whole_file_limit, whole_beside_values));
    const std::int64_t wanted = job->whole_file ? job->file_size : std::min(job->file_size, header_read_size);
    LargeBuffer& bytes = job->buffers->file;
    if (wanted > 0 && !bytes.reserve(static_cast<std::size_t>(wanted))) {
        report.skip(path, {Failure::not_enough_memory, path, {}, 0});
        return nullptr;
    }
    job->bytes_held =
        wanted > 0 ? static_cast<std::int64_t>(read_fully(job->fd, 0, static_cast<std::size_t>(wanted), bytes.bytes())) : 0;

    const std::span<const std::uint8_t> first_bytes(bytes.bytes(), static_cast<std::size_t>(job->bytes_held));
    if (const std::optional<ScanFormat> format = detect_format(first_bytes)) {
        if (!open_other_format(*job, *format, limits, info, report, in_folder)) return nullptr;
    } else {
        job->plan = read_scan_plan(first_bytes, job->file_size, path, info, report, in_folder);
    }
    if (job->plan.refusal) {
        const bool passed_over =
            in_folder && (job->plan.refusal == Failure::force_curves || job->plan.refusal == Failure::not_a_scan);
        report.finish(path, passed_over ? FileOutcome::passed_over : FileOutcome::skipped);
        return nullptr;
    }
    if (!settings.channels.empty() && !keep_chosen_channels(job->plan, settings.channels, path, report)) {
        report.notice({NoticeKind::no_chosen_channel, path});
        report.finish(path, FileOutcome::passed_over);
        return nullptr;
    }
    job->record_kept = limits.records_kept;
    if (settings.json || job->record_kept)
        job->header = header_record(job->plan);
    bool enough = job->plan.images.empty() || reserve_render_memory(job->plan, settings, *job->buffers, limits.threads);
    if (enough && thumbnail_wanted) {
        job->thumbnail.reset(new (std::nothrow) Thumbnail);
        enough = job->thumbnail != nullptr;
    }
    if (!enough) {
        report.skip(path, {Failure::not_enough_memory, path, {}, 0});
        return nullptr;
    }
    announce_scan(job->plan, path, info, report);
    return job;
}

void convert_scan(ScanJob& job, Palette& palette, const ColorTable& table, int encode_threads, FileReport& report) {
    // Only the warnings of this stage decide whether the file was written whole.
    const std::size_t earlier_messages = report.messages.size();
    std::vector<OutputRecord> written;
    const ScanPlan& plan = job.plan;
    const std::string& path = job.path;
    const ConversionSettings& settings = job.settings;
    // What made these outputs, kept with each of them and in the record, for "-update".
    struct stat input_status {};
    std::optional<std::string> made;
    if (fstat(job.fd, &input_status) == 0) made = made_fingerprint(settings, table, input_identity(input_status));
    std::optional<OutputsMadeBy> marking;
    if (made) marking.emplace(*made);
    // Each output goes into the record, or its failure is reported.
    auto written_or_failed = [&](const std::string& output, OutputKind kind, const auto& write,
                                 FigureFormat figure = FigureFormat::png) {
        if (write) {
            written.push_back({output, kind});
            return;
        }
        const bool tiff = is_tiff_output(kind, figure);
        report.warn(
            {tiff ? Failure::tiff_not_written : Failure::file_not_written, output, write_result_text(write), 0});
    };
    // The physical scale of each image, when the outputs carry it. Side by
    // side, the images share the first one's.
    std::vector<OutputTags> tags(plan.images.size());
    if (settings.scale || settings.heights) {
        bool all_scaled = true;
        for (std::size_t k = 0; k < plan.images.size(); ++k) {
            const ImagePlan& image = plan.images[k];
            tags[k].pixel = image.pixel;
            all_scaled = all_scaled && tags[k].pixel;
        }
        if (!all_scaled)
            report.notice({NoticeKind::no_scan_size, path});
    }

    // The rest of a file larger than the whole-file limit is read as its rows are written.
    LargeBuffer& bytes = job.buffers->file;
    const MemorySource memory({bytes.bytes(), static_cast<std::size_t>(job.bytes_held)});
    const FileSource file(job.fd);
    const SampleSource& source = job.whole_file ? static_cast<const SampleSource&>(memory) : file;
    // Samples the file does not hold are 0: a file cut short still shows what it has.
    bool short_file = false;
    const std::int64_t held = job.whole_file ? job.bytes_held : job.file_size;
    for (const ImagePlan& image : plan.images)
        short_file = short_file || image.data_offset + image.sample_bytes() > held;
    auto warn_short = [&] { report.notice({NoticeKind::file_shorter, path}); };
    if (short_file) warn_short();

    // A force file's curves, read and measured before its image is drawn:
    // a force volume's figure shows their maps beside it.
    std::optional<ForceAnalysis> force;
    if (plan.force) {
        try {
            force = analyse_force(*plan.force, plan_curves(plan, source, held), settings, path, report);
        } catch (const std::bad_alloc&) {
            report.skip(path, {Failure::not_enough_memory, path, {}, 0});
            report.seconds = seconds_since(job.started);
            return;
        }
        if (force->curves.short_file && !short_file) {
            short_file = true;
            warn_short();
        }
    }
    const std::optional<PixelSize> map_pixel = plan.images.empty() ? std::nullopt : plan.images.front().pixel;

    RenderSinks sinks;
    sinks.pictures = [&](std::size_t picture, std::size_t pictures, std::uint32_t width, std::uint32_t height,
                         const RowSource& rows, std::size_t image) {
        const std::string output =
            output_name(job.output_base, OutputKind::picture, output_number(picture, pictures));
        const WriteResult write = tiff_write_rows(output, PixelLayout{}, width, height, settings.compress, encode_threads,
                                                rows, settings.scale ? &tags[image] : nullptr);
        written_or_failed(output, OutputKind::picture, write);
    };
    sinks.heights = [&](std::size_t k, std::uint32_t width, std::uint32_t height, const RowSource& rows) {
        const ImagePlan& image = plan.images[k];
        const std::string output =
            output_name(job.output_base, OutputKind::heights, output_number(k, plan.images.size()));
        OutputTags heights_tags = tags[k];
        heights_tags.value_unit = image.value_unit;
        if (image.z_scale == -1.0)
            report.notice({NoticeKind::heights_raw_units, output});
        const WriteResult write = write_heights(output, width, height, rows, settings.compress, heights_tags);
        written_or_failed(output, OutputKind::heights, write);
    };
    if (settings.gray16) {
        sinks.values = [&](std::size_t k, std::uint32_t width, std::uint32_t height, double low, double high,
                           const std::function<bool(std::uint32_t, double*)>& rows) {
            const ImagePlan& image = plan.images[k];
            const std::string output =
                output_name(job.output_base, OutputKind::gray16, output_number(k, plan.images.size()));
            Gray16Image gray;
            gray.width = width;
            gray.height = height;
            gray.low = low;
            gray.high = high;
            gray.value_unit = image.value_unit;
            gray.pixel = image.pixel;
            gray.title = utf8_from_8bit(image.channel);
            gray.compress = settings.compress != 0;
            const WriteResult write = write_gray16_png(output, gray, rows);
            written_or_failed(output, OutputKind::gray16, write);
        };
    }
    if (settings.figure) {
        sinks.figures = [&](std::size_t picture, std::size_t pictures, const std::vector<FigurePanel>& panels) {
            // Once for the file, however many figures it gets.
            bool scaled = true;
            for (const FigurePanel& panel : panels) scaled = scaled && panel.pixel;
            if (settings.figure->scale_bar && !scaled && picture == 0)
                report.notice({NoticeKind::no_scale_bar, path});
            const std::string title = utf8_from_8bit(info_file_name(path));
            std::vector<FigurePanel> with_maps;
            if (force && plan.force->volume) {
                const std::uint32_t factor = figure_enlargement(static_cast<std::uint32_t>(plan.force->columns));
                for (const FigurePanel& panel : panels) with_maps.push_back(enlarged(panel, factor));
                for (FigurePanel& map : force_map_panels(*plan.force, *force, map_pixel, settings, table))
                    with_maps.push_back(enlarged(std::move(map), factor));
            }
            for (const FigureFormat format : settings.figure->formats()) {
                const std::string output =
                    output_name(job.output_base, OutputKind::figure, output_number(picture, pictures), format);
                FigureOptions options = *settings.figure;
                options.format = format;
                const WriteResult write = write_figure(output, title, with_maps.empty() ? panels : with_maps, options);
                written_or_failed(output, OutputKind::figure, write, format);
            }
        };
    }
    std::vector<std::pair<double, double>> scales(plan.images.size());
    sinks.scales = [&](std::size_t k, double low, double high) { scales[k] = {low, high}; };
    std::vector<std::int64_t> scars(plan.images.size());
    sinks.scars = [&](std::size_t k, std::int64_t mended) { scars[k] = mended; };
    // A shared range the first pass did not find (the file changed since,
    // or could not be read then): the file's own auto range stands in.
    if (settings.autorange_shared)
        for (std::size_t k = 0; k < plan.images.size(); ++k) {
            const ImagePlan& image = plan.images[k];
            if (!fixed_range(image, k, settings) && settings.shared_pass_done)
                report.notice({NoticeKind::shared_range_missing, path, 0, shared_range_key(image, k)});
        }
    sinks.levels = [&](std::size_t k, int levels) { tell_few_levels(plan, k, levels, path, report); };
    const ThreadsParallel parallel(encode_threads);
    if (!plan.images.empty())
        render_scan(plan, settings, source, palette, table, *job.buffers, job.thumbnail.get(), sinks, parallel);
    if (force) write_force_outputs(job, *force, table, written_or_failed);
    // A file that shrank while it was read.
    if (!short_file && !job.whole_file && file.came_up_short()) warn_short();
    if (settings.json || job.record_kept) {
        ScanRecord record = base_record(path, job.fd, settings, job.started, report.notices(), report.warnings());
        if (job.header) record.header = *job.header;
        for (std::size_t k = 0; k < plan.images.size(); ++k) {
            const ImagePlan& image = plan.images[k];
            ImageRecord& out = record.images.emplace_back(image_record(image, k));
            const std::optional<ZLimits> fixed = fixed_range(image, k, settings);
            out.corrections = correction_steps(image_settings(image, settings), scars[k], fixed.has_value());
            out.scale_low = scales[k].first;
            out.scale_high = scales[k].second;
            if (fixed) {
                const bool asked = std::any_of(settings.z_limits.begin(), settings.z_limits.end(), [&](const ZLimits& z) {
                    return z.channel.empty() || equals_ignoring_case(z.channel, image.channel);
                });
                out.scale_from = asked ? "zrange" : "shared autorange";
            }
        }
        if (force) record.force = force_record(*plan.force, *force, settings);
        record.outputs = written;
        record.made = made;
        if (job.record_kept) report.record = record_json(record);
        if (settings.json) write_record_reported(job.output_base, record, report, written);
    }
    report.outputs = std::move(written);
    report.seconds = seconds_since(job.started);
    // Only a file that could not be written is warned about here.
    const bool warned = std::any_of(report.messages.begin() + static_cast<std::ptrdiff_t>(earlier_messages),
                                    report.messages.end(),
                                    [](const Message& message) { return std::holds_alternative<FileWarning>(message); });
    report.finish(path, warned ? FileOutcome::write_failed : FileOutcome::converted);
}

void preview_scan(ScanJob& job, const std::vector<std::string>& chosen, Palette& palette, const ColorTable& table,
                  int threads, FileReport& report, ScanPreview& preview) {
    preview.path = job.path;
    for (std::size_t k = 0; k < job.plan.images.size(); ++k) {
        const std::string& name = job.plan.images[k].channel;
        preview.channels.push_back(name.empty() ? format_c("Image %zu", k + 1) : utf8_from_8bit(name));
    }
    ScanPlan& plan = job.plan;
    if (!chosen.empty() && !keep_chosen_channels(plan, chosen, job.path, report)) {
        report.notice({NoticeKind::no_chosen_channel, job.path});
        return;
    }
    const ConversionSettings& settings = job.settings;
    const MemorySource memory({job.buffers->file.bytes(), static_cast<std::size_t>(job.bytes_held)});
    const FileSource file(job.fd);
    const SampleSource& source = job.whole_file ? static_cast<const SampleSource&>(memory) : file;

    RenderSinks sinks;
    sinks.pictures = [&](std::size_t, std::size_t, std::uint32_t width, std::uint32_t height, const RowSource& rows,
                         std::size_t image) {
        RgbImage& picture = preview.pictures.emplace_back();
        const ImagePlan& plan_image = plan.images[image];
        if (const auto& pixel = plan_image.pixel)
            picture.pixel_aspect = pixel->height / pixel->width;
        const std::uint32_t factor = shrink_factor(width, height, preview.largest_side);
        preview.shrunk_by = std::max(preview.shrunk_by, factor);
        shrink_picture(width, height, rows, factor, ThreadsParallel(threads), picture);
    };
    if (settings.figure) {
        sinks.figures = [&](std::size_t, std::size_t, const std::vector<FigurePanel>& panels) {
            std::string problem;
            const std::string title = utf8_from_8bit(info_file_name(job.path));
            std::uint32_t factor = 1;
            for (const FigurePanel& panel : panels)
                factor = std::max(factor, shrink_factor(panel.width, panel.height, preview.largest_side));
            preview.shrunk_by = std::max(preview.shrunk_by, factor);
            std::vector<FigurePanel> shown;
            for (const FigurePanel& panel : panels) shown.push_back(shrunk_panel(panel, factor));
            if (std::optional<RgbImage> figure = draw_figure_image(title, shown, *settings.figure, problem))
                preview.figures.push_back(std::move(*figure));
            else
                report.warn({Failure::file_not_written, output_name(job.path, OutputKind::figure, 0, settings.figure->format),
                                       problem, 0});
        };
    }
    sinks.levels = [&](std::size_t k, int levels) { tell_few_levels(plan, k, levels, job.path, report); };
    if (!plan.images.empty())
        render_scan(plan, settings, source, palette, table, *job.buffers, nullptr, sinks, ThreadsParallel(threads));
    if (plan.force) preview_force(job, source, table, report, preview);
}

void measure_auto_ranges(ScanJob& job, int threads,
                         const std::function<void(const std::string& key, double low, double high)>& found) {
    ConversionSettings settings = job.settings;
    settings.figure.reset();
    settings.heights = settings.gray16 = settings.json = false;
    settings.shared_ranges.clear();
    const ScanPlan& plan = job.plan;
    const MemorySource memory({job.buffers->file.bytes(), static_cast<std::size_t>(job.bytes_held)});
    const FileSource file(job.fd);
    const SampleSource& source = job.whole_file ? static_cast<const SampleSource&>(memory) : file;
    RenderSinks sinks;
    // No picture is made: its rows are never asked for.
    sinks.pictures = [](std::size_t, std::size_t, std::uint32_t, std::uint32_t, const RowSource&, std::size_t) {};
    sinks.auto_ranges = [&](std::size_t k, double low, double high) {
        found(shared_range_key(plan.images[k], k), low, high);
    };
    Palette palette;
    render_scan(plan, settings, source, palette, ColorTable{}, *job.buffers, nullptr, sinks, ThreadsParallel(threads));
}

std::unique_ptr<Thumbnail> convert_scan_file(const std::string& path, const ConversionSettings& settings,
                                             bool thumbnail_wanted, ScanInfo& info, Reporter& reporter,
                                             const EngineState& state) {
    FileReport report;
    std::unique_ptr<ScanJob> job = open_scan(path, settings, thumbnail_wanted, nullptr, state.limits, info, report);
    if (job) {
        Palette palette;
        convert_scan(*job, palette, state.color_table, 1, report);
    }
    deliver(report, reporter);
    return job ? std::move(job->thumbnail) : nullptr;
}

}  // namespace dozaru
