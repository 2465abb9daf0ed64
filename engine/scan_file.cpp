/*
 * Converts one scan file in two stages: prepare_scan reads the header, plans the images, reports
 * any refusal and allocates the sample buffers and a renderer. finish_scan then reads the samples
 * (whole images up front, or row by row when the renderer streams), writes the pictures and
 * optional heights files, reports the file's outcome and hands back the thumbnail. A PreparedScan
 * carries the file, plan, settings, buffers and renderer between the two stages, and closes the
 * file only when it owns it. The convert_* functions run both stages back to back, from a stream
 * already open or from a path.
 */
#include "scan_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "calibration.h"
#include "heights_writer.h"
#include "line_reader.h"
#include "numbers.h"
#include "tiff_writer.h"
#include "render.h"
#include "scan_plan.h"

namespace dozaru {

namespace {

// Text for the progress line: empty for one image, "Double image" for two, else a count, so 3
// images give "3 images".
std::string images_text(std::size_t images) {
    if (images < 2) return "";
    if (images == 2) return "Double image";
    return format_c("%zu images", images);
}

// Heights go beside the picture, one file per image; the upper-case ".TIF"
// keeps a later folder run from reading them back as scan files.
std::string heights_name(const std::string& path, std::size_t image, std::size_t images) {
    // With two or more images, numbering starts at 1: image 0 of 3 for "a.spm" gives
    // "a.spm.1.heights.TIF".
    if (images < 2) return path + ".heights.TIF";
    return path + format_c(".%zu.heights.TIF", image + 1);
}

}  // namespace

// The file is closed only when this scan opened it; a stream handed to convert_scan_stream stays
// open for its caller.
PreparedScan::~PreparedScan() {
    if (file != nullptr && owns_file) std::fclose(file);
}

std::unique_ptr<PreparedScan> prepare_scan(std::FILE* file, bool owns_file, std::int64_t file_size,
                                           const std::string& path, const ConversionSettings& settings,
                                           bool thumbnail_wanted, ScanInfo& info, Reporter& reporter) {
    auto scan = std::make_unique<PreparedScan>();
    scan->file = file;
    scan->owns_file = owns_file;
    scan->file_size = file_size;
    scan->path = path;
    scan->settings = settings;
    // Every refusal ends the same way: a warning, the file marked skipped, and a null result.
    auto skip = [&](Failure kind) -> std::unique_ptr<PreparedScan> {
        reporter.file_warning({kind, path, {}, 0});
        reporter.file_finished(path, FileOutcome::skipped);
        return nullptr;
    };

    // The notices are printed even when the plan refuses the file, and they come before the
    // refusal's warning.
    const HeaderFacts facts = scan_header(file, info);
    scan->plan = plan_scan(facts, file_size, path);
    const ScanPlan& plan = scan->plan;
    for (const std::string& notice : plan.notices) reporter.print(notice);
    if (plan.refusal) return skip(*plan.refusal);

    // The renderer is built from the scan's own copies of the plan and the settings, not from the
    // caller's arguments.
    scan->renderer = std::make_unique<Renderer>(scan->plan, scan->settings);
    bool enough = true;
    // A picture made row by row reads its samples row by row too.
    if (!scan->renderer->streamed())
        for (const ImagePlan& image : plan.images) {
            // Each image gets one buffer of sample_bytes, for example 512 x 512 2-byte samples
            // giving 524288 bytes. Once any allocation fails, enough stays false.
            scan->samples.emplace_back();
            enough = enough && scan->samples.back().allocate(static_cast<std::size_t>(image.sample_bytes()));
        }
    // The file is skipped if the sample buffers or the renderer's own buffers cannot be had; the
    // thumbnail's buffer is asked for only when a thumbnail is wanted.
    if (!enough || !scan->renderer->allocate(thumbnail_wanted)) return skip(Failure::not_enough_memory);

    const ImagePlan& first = plan.images.front();
    info.samples_per_line = first.samples_per_line;
    info.number_of_lines = first.lines;
    // double_image is 1 for any count above one, so image_count is what tells three images from
    // two.
    info.double_image = plan.images.size() > 1 ? 1 : 0;
    info.image_count = static_cast<std::int32_t>(plan.images.size());
    reporter.print(format_c("%s: Z-Scale = %f \t Size: %dx%d %s\n", path.c_str(), plan.z_scale,
                            static_cast<int>(first.samples_per_line), static_cast<int>(first.lines),
                            images_text(plan.images.size()).c_str()));
    // The Z ratio is taken from the last image.
    scan->last_z_ratio = image_z_ratio(plan.images.back(), settings);
    return scan;
}

std::vector<std::string> output_names(const PreparedScan& scan) {
    const std::size_t images = scan.plan.images.size();
    std::vector<std::string> names;
    // There is a single picture unless there are several images and split is set. Two images of
    // "a" with split give "a.1.TIF" and "a.2.TIF".
    if (images < 2 || scan.settings.split == 0) {
        names.push_back(scan.path + ".TIF");
    } else {
        for (std::size_t k = 1; k <= images; ++k) names.push_back(scan.path + format_c(".%zu.TIF", k));
    }
    // Heights names come after all picture names and are made by the same helper that finish_scan
    // writes them with.
    if (scan.settings.heights != 0)
        for (std::size_t k = 0; k < images; ++k) names.push_back(heights_name(scan.path, k, images));
    return names;
}

std::unique_ptr<Thumbnail> finish_scan(PreparedScan& scan, ColorCache& cache, double& last_z_ratio,
                                       const ColorTable& table, Reporter& reporter, int encode_threads) {
    const ScanPlan& plan = scan.plan;
    const std::string& path = scan.path;
    const ConversionSettings& settings = scan.settings;
    bool all_written = true;
    // A failed write marks the outcome write_failed, but the remaining outputs are still
    // attempted.
    auto write_failed = [&](const std::string& output, const TiffWrite& write) {
        all_written = false;
        reporter.file_warning({Failure::tiff_not_written, output, write.reason, 0});
    };
    // The physical scale of each image, when the outputs carry it. Side by
    // side, the images share the first one's.
    std::vector<OutputTags> tags(plan.images.size());
    // Pixel sizes are worked out only when scale tags or heights files need them. A single warning
    // covers any image without a usable scan size.
    if (settings.scale != 0 || settings.heights != 0) {
        bool all_scaled = true;
        for (std::size_t k = 0; k < plan.images.size(); ++k) {
            const ImagePlan& image = plan.images[k];
            tags[k].pixel = pixel_size(image.scan_size, image.samples_per_line, image.lines);
            all_scaled = all_scaled && tags[k].pixel;
        }
        if (!all_scaled)
            reporter.print(format_c("WARNING: No usable scan size in file: %s. No physical scale written.\n",
                                    path.c_str()));
    }
    // Pictures carry the scale tags only when scale is set; heights files use tags[k] either way.
    auto picture_tags = [&](std::size_t image) { return settings.scale != 0 ? &tags[image] : nullptr; };
    auto warn_shorter = [&] {
        reporter.print(
            format_c("WARNING: File is shorter than its header says: %s. Missing samples set to 0.\n", path.c_str()));
    };
    if (scan.renderer->streamed()) {
        // Rows are read as they are written: the file's size tells now
        // whether some are missing.
        bool short_file = false;
        // The file is short if any image ends past its size. For example, offset 40960 plus 524288
        // sample bytes is more than a file of 500000 bytes.
        for (const ImagePlan& image : plan.images)
            short_file = short_file || image.data_offset + image.sample_bytes() > scan.file_size;
        if (short_file) warn_shorter();
        // In this mode the renderer reads rows itself through the file descriptor, so nothing is
        // read into scan.samples.
        scan.renderer->render_streamed(
            fileno(scan.file), cache, last_z_ratio, table,
            [&](const std::string& suffix, std::uint32_t width, std::uint32_t height, const RowSource& rows,
                std::size_t image) {
                const std::string output = path + suffix;
                const TiffWrite write = tiff_write_rows(output, width, height, scan.settings.compress, encode_threads,
                                                        rows, picture_tags(image));
                if (!write) write_failed(output, write);
            });
    } else {
        // Samples the file no longer holds are 0: a file cut short still shows
        // what it has.
        bool short_read = false;
        std::vector<const std::uint8_t*> sample_data;
        for (std::size_t k = 0; k < plan.images.size(); ++k) {
            const auto bytes = static_cast<std::size_t>(plan.images[k].sample_bytes());
            std::uint8_t* samples = scan.samples[k].bytes();
            std::size_t got = 0;
            // If the seek fails, got stays 0 and the whole image is zero-filled below.
            if (fseeko(scan.file, plan.images[k].data_offset, SEEK_SET) == 0) got = std::fread(samples, 1, bytes, scan.file);
            if (got < bytes) {
                // Only the unread tail is zeroed, so the samples that were read are kept.
                std::memset(samples + got, 0, bytes - got);
                short_read = true;
            }
            sample_data.push_back(samples);
        }
        if (short_read) warn_shorter();

        const PictureSink pictures = [&](const std::string& suffix, const ImageDesc& picture, std::size_t image) {
            const std::string output = path + suffix;
            const TiffWrite write = tiff_write(output, picture, settings.compress, encode_threads, picture_tags(image));
            if (!write) write_failed(output, write);
        };
        HeightsSink heights;
        if (settings.heights != 0)
            heights = [&](std::size_t k, const HeightsImage& values) {
                const ImagePlan& image = plan.images[k];
                const std::string output = heights_name(path, k, plan.images.size());
                OutputTags heights_tags = tags[k];
                // The value unit is given only when the Z scale is known. A Z scale of -1 means
                // raw 16-bit units, with a warning.
                heights_tags.value_unit = image.z_scale != -1.0 ? image.z_unit : std::string();
                if (image.z_scale == -1.0)
                    reporter.print(format_c("WARNING: Couldn't find z-scale for %s. Heights written in raw 16-bit units.\n",
                                            output.c_str()));
                const TiffWrite write = write_heights(output, values, settings.compress, heights_tags);
                if (!write) write_failed(output, write);
            };
        scan.renderer->render(sample_data, cache, last_z_ratio, table, pictures, heights);
    }
    // The outcome depends only on whether the writes succeeded; a short file still counts as
    // converted.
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
    // With owns_file false, the caller's stream is not closed when the scan ends. Encoding uses
    // one thread.
    auto scan = prepare_scan(file, false, file_size, path, settings, thumbnail_wanted, info, reporter);
    if (!scan) return nullptr;
    return finish_scan(*scan, cache, state.last_z_ratio, state.color_table, reporter, 1);
}

std::unique_ptr<PreparedScan> prepare_scan_file(const std::string& path, const ConversionSettings& settings,
                                                bool thumbnail_wanted, ScanInfo& info, Reporter& reporter) {
    // The record's file name is the text after the last '/', or the whole path when there is none.
    const std::size_t slash = path.rfind('/');
    info.file_name = slash == std::string::npos ? path : path.substr(slash + 1);

    // Only regular files are scan files.
    struct stat status {};
    std::string reason;
    // A path that cannot be opened as a regular file is reported as bad_file_name, with the reason
    // the opener gave.
    std::FILE* file = open_regular_file(path, status, reason);
    if (file == nullptr) {
        reporter.file_warning({Failure::bad_file_name, path, reason, 0});
        reporter.file_finished(path, FileOutcome::skipped);
        return nullptr;
    }
    // The size is taken from the same stat that checked the file is regular. The scan owns the
    // file and closes it.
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
