// The conversion run and the preview from arbitrary option words and names,
// inside a sandbox folder of a few scan files, a subfolder and a "color.par".
// The preview must write nothing.
// Input: the words, one per line (word 0, the program's name, is added).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/engine_state.h"
#include "fuzz_support.h"
#include "base/numbers.h"
#include "run/preview.h"
#include "run/run.h"
#include "run/words.h"
#include "scan_builder.h"

using namespace dozaru;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t max_words = 32;

fs::path sandbox;
std::set<fs::path> sandbox_entries;

fixtures::ScanFile scan(int side, int images, std::size_t header_length, const std::string& line_end) {
    fixtures::ScanFile file;
    file.header_lines = fixtures::standard_header(header_length, side, images, 2.5);
    file.line_end = line_end;
    file.padded_header_length = header_length;
    for (int i = 0; i < images; ++i) file.images.push_back(fixtures::smooth_surface(side, static_cast<unsigned>(i + 1)));
    return file;
}

// Two images of the newer dialect: a height image and a narrower one.
std::string recording() {
    fixtures::NewerDialectScan file;
    fixtures::SectionImage height, amplitude;
    height.samples_per_line = height.lines = 8;
    amplitude.samples_per_line = 5;
    amplitude.lines = 6;
    amplitude.z_scale_line = "V [Sens. Amplitude] (0.0000381470 V/LSB) 0.8232117 V";
    for (int k = 0; k < 64; ++k) height.samples.push_back(k * 97 - 3000);
    for (int k = 0; k < 30; ++k) amplitude.samples.push_back(k * 1001 - 15000);
    file.images = {height, amplitude};
    return file.bytes();
}

void build_sandbox() {
    sandbox = fuzz::scratch_folder();
    fs::create_directories(sandbox / "f" / "sub");
    std::string color_par = "Color Table 1\n";
    for (int level = 0; level < 256; level += 3) color_par += std::to_string(level) + " 0 " + std::to_string(255 - level) + "\n";
    color_par += "Color Table 12: short\n-1 300 7\n\nColor Table 2\n5 6\n";
    const bool ok = fixtures::write_bytes((sandbox / "color.par").string(), color_par) &&
                    fixtures::write_bytes((sandbox / "a.001").string(), scan(8, 1, 1024, "\n").bytes()) &&
                    fixtures::write_bytes((sandbox / "d.002").string(), scan(8, 2, 2048, "\r\n").bytes()) &&
                    fixtures::write_bytes((sandbox / "t.003").string(), scan(256, 1, 4096, "\r\n").bytes()) &&
                    fixtures::write_bytes((sandbox / "n.004").string(), recording()) &&
                    fixtures::write_bytes((sandbox / "f" / "s.001").string(), scan(4, 2, 1024, "\n").bytes()) &&
                    fixtures::write_bytes((sandbox / "f" / "bad.003").string(), "\\Data length: 10\n") &&
                    fixtures::write_bytes((sandbox / "f" / "old.TIF").string(), "not read");
    if (!ok) std::abort();
    for (const auto& entry : fs::recursive_directory_iterator(sandbox)) sandbox_entries.insert(entry.path());
}

// Only names inside the sandbox: no absolute path and no way up, also after
// the run strips a leading quote. The summary's file and the output folder
// are names too.
std::string confined(std::string word) {
    std::string_view name = word;
    for (const std::string_view key : {std::string_view("-summary="), std::string_view("-out=")})
        if (dozaru::starts_with_ignoring_case(name, key)) name.remove_prefix(key.size());
    if (!name.empty() && name.front() == '"') name.remove_prefix(1);
    if ((!name.empty() && name.front() == '/') || name.find("..") != std::string_view::npos) return "elsewhere";
    return word;
}

// Whatever a run wrote is removed, so every input meets the same sandbox;
// the number of entries removed.
std::size_t restore_sandbox() {
    std::vector<fs::path> extra;
    for (const auto& entry : fs::recursive_directory_iterator(sandbox))
        if (!sandbox_entries.count(entry.path())) extra.push_back(entry.path());
    std::error_code ignored;
    for (const fs::path& path : extra) fs::remove_all(path, ignored);
    return extra.size();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_libtiff();
    build_sandbox();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    OptionList options;
    options.words.push_back("dozaru-convert");
    for (std::size_t start = 0; start <= input.size() && options.words.size() <= max_words;) {
        const std::size_t end = std::min(input.find('\n', start), input.size());
        options.words.push_back(confined(std::string(input.substr(start, end - start))));
        start = end + 1;
    }

    // The run reads "color.par" from the current folder: go into the sandbox
    // for the run only, so the fuzzer's own relative paths keep working.
    const int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (here < 0 || chdir(sandbox.c_str()) != 0) std::abort();
    // The command line's check of the summary's place, on the same words.
    std::vector<const char*> pointers;
    for (const std::string& word : options.words) pointers.push_back(word.c_str());
    (void)summary_problem(parse_words(pointers));
    EngineState state;
    ScanInfo info;
    fuzz::QuietReporter reporter;
    auto thumbnail = run_conversion(options, info, reporter, state);
    restore_sandbox();
    EngineState preview_state;
    ScanInfo preview_info;
    auto preview = run_preview(options, preview_info, reporter, preview_state);
    if (fchdir(here) != 0) std::abort();
    close(here);
    // Whatever its words ask for, a preview writes nothing.
    if (restore_sandbox() != 0) std::abort();
    return 0;
}
