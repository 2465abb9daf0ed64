#include "scan_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <new>
#include <string_view>

#include "line_reader.h"
#include "numbers.h"
#include "tiff_writer.h"
#include "tone_map.h"

namespace dozaru {
namespace {

constexpr std::size_t max_header_line = 1022;
constexpr std::int32_t assumed_header_length = 8192;
constexpr std::int32_t smallest_lone_image_length = 0x20000;

// The rest of a header line after its key, leading white space removed; a
// carriage return at its end stays.
std::string_view rest_after(std::string_view line, std::size_t key_length) {
    std::string_view rest = line.substr(key_length);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\n' ||
                             rest.front() == '\v' || rest.front() == '\f' || rest.front() == '\r'))
        rest.remove_prefix(1);
    return rest;
}

void apply_header_line(std::string_view line, HeaderFacts& facts, int& data_length_lines, ScanInfo& info) {
    // Header lines are C strings to their readers: a NUL byte ends the line.
    line = line.substr(0, line.find('\0'));
    // Order matters: "\z scale height:" must be tried before "\z scale:".
    if (starts_with_ignoring_case(line, "\\z scale height:")) {
        facts.z_scale = info.z_scale = read_decimal(line.substr(16));
    } else if (starts_with_ignoring_case(line, "\\z scale:")) {
        facts.z_scale = info.z_scale = read_decimal(line.substr(9));
    } else if (starts_with_ignoring_case(line, "\\scan rate:")) {
        info.scan_rate = read_decimal(line.substr(11));
    } else if (starts_with_ignoring_case(line, "\\scan size:")) {
        info.scan_size = std::string(rest_after(line, 11));
    } else if (starts_with_ignoring_case(line, "\\setpoint:")) {
        info.setpoint = read_decimal(line.substr(10)) * 0.001;
    } else if (starts_with_ignoring_case(line, "\\note:")) {
        info.note = std::string(rest_after(line, 6));
    } else if (starts_with_ignoring_case(line, "\\data length:")) {
        // These lines count by their order: header, first image, then any
        // further one only marks a second image.
        ++data_length_lines;
        if (data_length_lines == 1)
            facts.header_length = read_integer(line.substr(13));
        else if (data_length_lines == 2)
            facts.image_length = read_integer(line.substr(13));
        else
            facts.two_images = true;
    }
}

template <typename T>
std::unique_ptr<T[]> allocate(std::size_t count) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

void place_in_thumbnail(Thumbnail& thumbnail, const std::uint8_t* rgb, std::int64_t rgb_width,
                        std::int64_t side, std::int64_t first_layout_column, std::int64_t rgb_column_offset,
                        std::int64_t step, std::int64_t row_offset) {
    // Only the pixels whose layout row and column are multiples of step.
    const std::int64_t start = (first_layout_column + step - 1) / step * step;
    for (std::int64_t y = 0; y < side; y += step) {
        const std::int64_t row = y / step + row_offset;
        if (row >= Thumbnail::side) break;
        for (std::int64_t x = start; x < first_layout_column + side; x += step) {
            const std::int64_t column = x / step;
            if (column >= Thumbnail::side) break;
            const std::uint8_t* pixel = rgb + (y * rgb_width + (x - first_layout_column) + rgb_column_offset) * 3;
            std::uint8_t* out = thumbnail.bytes.data() + (row * Thumbnail::side + column) * 4;
            out[0] = pixel[0];
            out[1] = pixel[1];
            out[2] = pixel[2];
            out[3] = 0;
        }
    }
}

}  // namespace

HeaderFacts scan_header(std::FILE* file, ScanInfo& info) {
    HeaderFacts facts;
    int data_length_lines = 0;
    std::string line;
    while (true) {
        const LineRead read = read_line(file, line, max_header_line);
        if (!read.got_line) break;
        facts.consumed += read.consumed;
        apply_header_line(line, facts, data_length_lines, info);
        // The scan stops only once it has passed the header length, so its
        // last line reaches into the samples and is tested like any other.
        if (facts.header_length != -1 && facts.consumed > facts.header_length) break;
        if (read.reached_end) break;
    }
    return facts;
}

std::unique_ptr<Thumbnail> convert_scan_stream(std::FILE* file, std::int64_t file_size, const std::string& path,
                                               ColorCache& cache, const ConversionSettings& settings,
                                               bool thumbnail_wanted, ScanInfo& info, Reporter& reporter,
                                               EngineState& state) {
    const char* name = path.c_str();
    auto skip = [&](Failure kind) -> std::unique_ptr<Thumbnail> {
        reporter.file_warning({kind, path, {}, 0});
        reporter.file_finished(path, FileOutcome::skipped);
        return nullptr;
    };

    HeaderFacts facts = scan_header(file, info);

    if (facts.z_scale == -1.0)
        reporter.print(format_c("WARNING: Couldn't find z-scale in file: %s. Ignoring z-scale.\n", name));
    if (facts.header_length == -1) {
        reporter.print(format_c("WARNING: Couldn't find header size in file: %s. Assuming 8k\n", name));
        facts.header_length = assumed_header_length;
    }
    if (facts.image_length == -1) {
        if (facts.header_length < smallest_lone_image_length)
            return skip(Failure::no_image_size);
        // A lone length that large can only be an image's.
        reporter.print(format_c("WARNING: Couldn't find header size in file: %s. Assuming 8k\n", name));
        facts.image_length = facts.header_length;
        facts.header_length = assumed_header_length;
    }
    const double root = std::sqrt(facts.image_length * 0.5);
    if (facts.image_length <= 0 || root != std::floor(root))
        return skip(Failure::unrecognized_size);

    const std::int64_t side = static_cast<std::int64_t>(root);
    const std::int64_t samples_per_image = facts.image_length / 2;
    const int images = facts.two_images ? 2 : 1;
    const bool split = facts.two_images && settings.split != 0;
    const std::int64_t output_width = (facts.two_images && !split) ? 2 * side : side;
    const std::int64_t sample_bytes = 2 * samples_per_image * images;

    // Never trust the header's lengths further than the file can back them:
    // a few bytes claiming gigabytes must not make us allocate gigabytes,
    // while a file cut short by a failed copy still converts.
    const std::int64_t available = file_size > facts.header_length ? file_size - facts.header_length : 0;
    if (sample_bytes > 2 * available)
        return skip(Failure::image_exceeds_file);
    auto samples = allocate<std::uint8_t>(static_cast<std::size_t>(sample_bytes));
    auto rgb = allocate<std::uint8_t>(static_cast<std::size_t>(output_width * side * 3));
    std::unique_ptr<Thumbnail> thumbnail;
    if (thumbnail_wanted) thumbnail.reset(new (std::nothrow) Thumbnail);
    if (!samples || !rgb || (thumbnail_wanted && !thumbnail))
        return skip(Failure::not_enough_memory);

    info.samples_per_line = static_cast<std::int32_t>(side);
    info.double_image = facts.two_images ? 1 : 0;
    reporter.print(format_c("%s: Z-Scale = %f \t Size: %dx%d %s\n", name, facts.z_scale, static_cast<int>(side),
                            static_cast<int>(side), facts.two_images ? "Double image" : ""));

    const double z_ratio =
        (facts.z_scale != -1.0 && settings.z_range != -1.0) ? facts.z_scale / settings.z_range : -1.0;
    // NaN never equals itself: a NaN ratio clears every time, which is safe.
    if (z_ratio != state.last_z_ratio) clear_color_cache(cache);
    state.last_z_ratio = z_ratio;

    std::size_t got = 0;
    if (fseeko(file, facts.header_length, SEEK_SET) == 0)
        got = std::fread(samples.get(), 1, static_cast<std::size_t>(sample_bytes), file);
    if (got < static_cast<std::size_t>(sample_bytes)) {
        std::memset(samples.get() + got, 0, static_cast<std::size_t>(sample_bytes) - got);
        reporter.print(format_c("WARNING: File is shorter than its header says: %s. Missing samples set to 0.\n", name));
    }

    // The thumbnail always shows a double image side by side, from row 32.
    std::int64_t step = facts.two_images ? 2 * (side / Thumbnail::side) : side / Thumbnail::side;
    if (step == 0) step = 1;  // smaller than the thumbnail: shown 1:1 from the top left
    const std::int64_t thumbnail_row_offset = facts.two_images ? 32 : 0;
    if (thumbnail) thumbnail->bytes.fill(0);

    bool all_written = true;
    auto write = [&](const std::string& output, std::int64_t width) {
        const ImageDesc image{static_cast<std::int32_t>(width), static_cast<std::int32_t>(side), 3, rgb.get()};
        if (tiff_write(output, image, settings.compress) == 0) {
            all_written = false;
            reporter.file_warning({Failure::tiff_not_written, output, {}, 0});
        }
    };

    ColorCacheEntry* entries = cache.entries.data();
    for (int image = 0; image < images; ++image) {
        const std::uint8_t* source = samples.get() + image * samples_per_image * 2;
        const std::int64_t column_offset = split ? 0 : image * side;
        for (std::int64_t i = 0; i < side; ++i) {
            // The file's first row is the bottom of the picture.
            std::uint8_t* out = rgb.get() + ((side - 1 - i) * output_width + column_offset) * 3;
            for (std::int64_t j = 0; j < side; ++j, source += 2, out += 3) {
                const std::uint32_t index = static_cast<std::uint32_t>(source[0] | (source[1] << 8)) ^ 0x8000u;
                ColorCacheEntry& entry = entries[index];
                if (entry.computed == 0)
                    tone_map_sample(index, cache, settings.contrast, settings.darkness, z_ratio,
                                    settings.color_offset, settings.color, state.color_table);
                // One 4-byte store per pixel where the row goes on: its fourth
                // byte is overwritten by the next pixel. The last pixel of a
                // row stops at its own three bytes.
                if (j + 1 < side) {
                    std::memcpy(out, &entry, 4);
                } else {
                    out[0] = entry.red;
                    out[1] = entry.green;
                    out[2] = entry.blue;
                }
            }
        }
        if (thumbnail)
            place_in_thumbnail(*thumbnail, rgb.get(), output_width, side, image * side, column_offset, step,
                               thumbnail_row_offset);
        if (split) write(path + (image == 0 ? ".1.TIF" : ".2.TIF"), side);
    }
    if (!split) write(path + ".TIF", output_width);

    reporter.file_finished(path, all_written ? FileOutcome::converted : FileOutcome::write_failed);
    return thumbnail;
}

std::unique_ptr<Thumbnail> convert_scan_file(const std::string& path, ColorCache& cache,
                                             const ConversionSettings& settings, bool thumbnail_wanted,
                                             ScanInfo& info, Reporter& reporter, EngineState& state) {
    const std::size_t slash = path.rfind('/');
    info.file_name = slash == std::string::npos ? path : path.substr(slash + 1);

    // Non-blocking, so that a FIFO is refused instead of waiting for a writer;
    // only regular files are scan files.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat status {};
    const bool regular = fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    std::FILE* file = regular ? fdopen(fd, "rb") : nullptr;
    if (file == nullptr) {
        if (fd >= 0) close(fd);
        reporter.file_warning({Failure::bad_file_name, path, {}, 0});
        reporter.file_finished(path, FileOutcome::skipped);
        return nullptr;
    }
    auto thumbnail = convert_scan_stream(file, status.st_size, path, cache, settings, thumbnail_wanted, info,
                                         reporter, state);
    std::fclose(file);
    return thumbnail;
}

}  // namespace dozaru
