#include "run/up_to_date.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "outputs/output_plan.h"

namespace dozaru {
namespace {

enum class Output { missing, older, newer };

bool later(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

Output output(const std::string& name, const timespec& input_time) {
    struct stat status {};
    if (stat(name.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return Output::missing;
    return later(status.st_mtim, input_time) ? Output::newer : Output::older;
}

// NAME.1<suffix>, NAME.2<suffix> ... up to the first missing one: how many
// there are (0 when there is no NAME.1<suffix>), and whether all are newer.
std::size_t numbered(const std::string& base, OutputKind kind, const timespec& input_time, bool& all_newer) {
    std::size_t count = 0;
    all_newer = true;
    for (;; ++count) {
        const Output found = output(output_name(base, kind, count + 1), input_time);
        if (found == Output::missing) return count;
        all_newer = all_newer && found == Output::newer;
    }
}

// The outputs one per image (NAME<suffix>, or NAME.1<suffix> ... for a file
// of several) all there and newer; images is what the pictures told, 0 when
// they did not.
bool per_image_newer(const std::string& base, OutputKind kind, std::size_t images, bool split,
                     const timespec& input_time) {
    if (images == 0 && output(output_name(base, kind, 0), input_time) == Output::newer) return true;
    bool newer = true;
    const std::size_t count = numbered(base, kind, input_time, newer);
    // A split file of one image has NAME.TIF and NAME<suffix>, handled above.
    if (images == 0 && split) return false;
    return newer && count >= 2 && (images == 0 || count == images);
}

}  // namespace

bool outputs_up_to_date(const std::string& input, const std::string& output_base, const ConversionSettings& settings) {
    struct stat status {};
    if (stat(input.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    const timespec input_time = status.st_mtim;

    // How many images the pictures say the file holds; 0: not told by them.
    std::size_t images = 0;
    bool newer = true;
    if (settings.split != 0) images = numbered(output_base, OutputKind::picture, input_time, newer);
    if (images == 1 || !newer) return false;
    if (images == 0 && output(output_name(output_base, OutputKind::picture, 0), input_time) != Output::newer)
        return false;
    if (settings.figure) {
        const std::size_t pictures = std::max<std::size_t>(images, 1);
        for (std::size_t k = 0; k < pictures; ++k) {
            const std::string name =
                output_name(output_base, OutputKind::figure, output_number(k, pictures), settings.figure->format);
            if (output(name, input_time) != Output::newer) return false;
        }
    }
    if (settings.json && output(output_name(output_base, OutputKind::record, 0), input_time) != Output::newer)
        return false;
    if (settings.heights &&
        !per_image_newer(output_base, OutputKind::heights, images, settings.split != 0, input_time))
        return false;
    return !settings.gray16 ||
           per_image_newer(output_base, OutputKind::gray16, images, settings.split != 0, input_time);
}

}  // namespace dozaru
