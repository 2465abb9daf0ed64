#include "scan_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "line_reader.h"
#include "numbers.h"
#include "tiff_writer.h"
#include "render.h"
#include "scan_plan.h"

namespace dozaru {

namespace {

std::string images_text(std::size_t images) {
    if (images < 2) return "";
    if (images == 2) return "Double image";
    return format_c("%zu images", images);
}

}  // namespace

PreparedScan::~PreparedScan() {
    if (file != nullptr && owns_file) std::fclose(file);
}

std::unique_ptr<PreparedScan> prepare_scan(std::FILE* file, bool owns_file, std::int64_t file_size,
                                           const std::string& path, const ConversionSettings& settings,
                                           bool thumbnail_wanted, ScanInfo& info, Reporter& reporter) {
    auto scan = std::make_unique<PreparedScan>();
    scan->file = file;
    scan->owns_file = owns_file;
    scan->path = path;
    scan->settings = settings;
    auto skip = [&](Failure kind) -> std::unique_ptr<PreparedScan> {
        reporter.file_warning({kind, path, {}, 0});
        reporter.file_finished(path, FileOutcome::skipped);
        return nullptr;
    };

    const HeaderFacts facts = scan_header(file, info);
    scan->plan = plan_scan(facts, file_size, path);
    const ScanPlan& plan = scan->plan;
    for (const std::string& notice : plan.notices) reporter.print(notice);
    if (plan.refusal) return skip(*plan.refusal);

    scan->renderer = std::make_unique<Renderer>(scan->plan, scan->settings);
    bool enough = true;
    // A picture made row by row reads its samples row by row too.
    if (!scan->renderer->streamed())
        for (const ImagePlan& image : plan.images) {
            scan->samples.emplace_back();
            enough = enough && scan->samples.back().allocate(static_cast<std::size_t>(image.sample_bytes()));
        }
    if (!enough || !scan->renderer->allocate(thumbnail_wanted)) return skip(Failure::not_enough_memory);

    const ImagePlan& first = plan.images.front();
    info.samples_per_line = first.samples_per_line;
    info.number_of_lines = first.lines;
    info.double_image = plan.images.size() > 1 ? 1 : 0;
    info.image_count = static_cast<std::int32_t>(plan.images.size());
    reporter.print(format_c("%s: Z-Scale = %f \t Size: %dx%d %s\n", path.c_str(), plan.z_scale,
                            static_cast<int>(first.samples_per_line), static_cast<int>(first.lines),
                            images_text(plan.images.size()).c_str()));
    scan->last_z_ratio = image_z_ratio(plan.images.back(), settings);
    return scan;
}

std::vector<std::string> output_names(const PreparedScan& scan) {
    if (scan.plan.images.size() < 2 || scan.settings.split == 0) return {scan.path + ".TIF"};
    std::vector<std::string> names;
    for (std::size_t k = 1; k <= scan.plan.images.size(); ++k) names.push_back(scan.path + format_c(".%zu.TIF", k));
    return names;
}

std::unique_ptr<Thumbnail> finish_scan(PreparedScan& scan, ColorCache& cache, double& last_z_ratio,
                                       const ColorTable& table, Reporter& reporter, int encode_threads) {
    const ScanPlan& plan = scan.plan;
    const std::string& path = scan.path;
    bool all_written = true;
    auto write_failed = [&](const std::string& output, const TiffWrite& write) {
        all_written = false;
        reporter.file_warning({Failure::tiff_not_written, output, write.reason, 0});
    };
    if (scan.renderer->streamed()) {
        struct stat status {};
        const std::int64_t file_size = fstat(fileno(scan.file), &status) == 0 ? status.st_size : 0;
        bool short_file = false;
        for (const ImagePlan& image : plan.images)
            short_file = short_file || image.data_offset + image.sample_bytes() > file_size;
        if (short_file)
            reporter.print(format_c("WARNING: File is shorter than its header says: %s. Missing samples set to 0.\n",
                                    path.c_str()));
        scan.renderer->render_streamed(
            fileno(scan.file), cache, last_z_ratio, table,
            [&](const std::string& suffix, std::uint32_t width, std::uint32_t height, const RowSource& rows) {
                const std::string output = path + suffix;
                const TiffWrite write =
                    tiff_write_rows(output, width, height, scan.settings.compress, encode_threads, rows);
                if (!write) write_failed(output, write);
            });
        reporter.file_finished(path, all_written ? FileOutcome::converted : FileOutcome::write_failed);
        auto thumbnail = scan.renderer->take_thumbnail();
        scan.renderer.reset();
        return thumbnail;
    }
    // Samples the file no longer holds are 0: a file cut short still shows
    // what it has.
    bool short_read = false;
    std::vector<const std::uint8_t*> sample_data;
    for (std::size_t k = 0; k < plan.images.size(); ++k) {
        const auto bytes = static_cast<std::size_t>(plan.images[k].sample_bytes());
        std::uint8_t* samples = scan.samples[k].bytes();
        std::size_t got = 0;
        if (fseeko(scan.file, plan.images[k].data_offset, SEEK_SET) == 0) got = std::fread(samples, 1, bytes, scan.file);
        if (got < bytes) {
            std::memset(samples + got, 0, bytes - got);
            short_read = true;
        }
        sample_data.push_back(samples);
    }
    if (short_read)
        reporter.print(format_c("WARNING: File is shorter than its header says: %s. Missing samples set to 0.\n",
                                path.c_str()));

    scan.renderer->render(sample_data, cache, last_z_ratio, table,
                          [&](const std::string& suffix, const ImageDesc& picture) {
                              const std::string output = path + suffix;
                              const TiffWrite write = tiff_write(output, picture, scan.settings.compress, encode_threads);
                              if (!write) write_failed(output, write);
                          });
    reporter.file_finished(path, all_written ? FileOutcome::converted : FileOutcome::write_failed);
    // The samples and pictures go now; only the thumbnail outlives the file.
    auto thumbnail = scan.renderer->take_thumbnail();
    scan.samples.clear();
    scan.renderer.reset();
    return thumbnail;
}

std::unique_ptr<Thumbnail> convert_scan_stream(std::FILE* file, std::int64_t file_size, const std::string& path,
                                               ColorCache& cache, const ConversionSettings& settings,
                                               bool thumbnail_wanted, ScanInfo& info, Reporter& reporter,
                                               EngineState& state) {
    auto scan = prepare_scan(file, false, file_size, path, settings, thumbnail_wanted, info, reporter);
    if (!scan) return nullptr;
    return finish_scan(*scan, cache, state.last_z_ratio, state.color_table, reporter, 1);
}

std::unique_ptr<PreparedScan> prepare_scan_file(const std::string& path, const ConversionSettings& settings,
                                                bool thumbnail_wanted, ScanInfo& info, Reporter& reporter) {
    const std::size_t slash = path.rfind('/');
    info.file_name = slash == std::string::npos ? path : path.substr(slash + 1);

    // Only regular files are scan files.
    struct stat status {};
    std::string reason;
    std::FILE* file = open_regular_file(path, status, reason);
    if (file == nullptr) {
        reporter.file_warning({Failure::bad_file_name, path, reason, 0});
        reporter.file_finished(path, FileOutcome::skipped);
        return nullptr;
    }
    return prepare_scan(file, true, status.st_size, path, settings, thumbnail_wanted, info, reporter);
}

std::unique_ptr<Thumbnail> convert_scan_file(const std::string& path, ColorCache& cache,
                                             const ConversionSettings& settings, bool thumbnail_wanted,
                                             ScanInfo& info, Reporter& reporter, EngineState& state) {
    auto scan = prepare_scan_file(path, settings, thumbnail_wanted, info, reporter);
    if (!scan) return nullptr;
    return finish_scan(*scan, cache, state.last_z_ratio, state.color_table, reporter, 1);
}

}  // namespace dozaru
