#include "run/run.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <thread>
#include <string_view>
#include <vector>

#include "picture/color_table.h"
#include "outputs/figure.h"
#include "outputs/output_plan.h"
#include "base/numbers.h"
#include "run/options.h"
#include "flatten/prepass.h"
#include "run/scan_file.h"
#include "outputs/scan_record.h"
#include "picture/tone_map.h"
#include "outputs/run_summary.h"
#include "run/up_to_date.h"
#include "run/workers.h"

namespace dozaru {
namespace {

constexpr const char* color_file = "color.par";

constexpr double default_autorange = 0.5;
constexpr double default_mask = 1.0;  // standard deviations

// A folder entry that is plainly no scan: a picture, a document, a table or
// data of another program, by its extension in any case.
bool plainly_no_scan(std::string_view name) {
    constexpr std::string_view others[] = {".tif", ".tiff", ".png", ".jpg", ".jpeg", ".pdf",
                                           ".svg", ".json", ".txt",  ".csv", ".par"};
    return std::any_of(std::begin(others), std::end(others), [name](std::string_view extension) {
        return name.size() > extension.size() && equals_ignoring_case(name.substr(name.size() - extension.size()), extension);
    });
}

// "Height,phase" -> {"Height", "phase"}; empty names left out.
std::vector<std::string> split_names(std::string_view text) {
    std::vector<std::string> names;
    while (!text.empty()) {
        const std::size_t comma = std::min(text.find(','), text.size());
        if (comma > 0) names.emplace_back(text.substr(0, comma));
        text.remove_prefix(std::min(comma + 1, text.size()));
    }
    return names;
}

// "scans/" and "scans" name the same folder: one separator either way.
std::string join_path(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (!path.ends_with('/')) path += '/';
    path += name;
    return path;
}

class Run {
public:
    Run(ScanInfo& info, Reporter& reporter, EngineState& state, int workers, ScanPreview* preview = nullptr)
        : info_(info), workers_(workers, reporter), reporter_(workers_.run_reporter()), state_(state),
          preview_(preview) {}

    // Every file converted and reported; the thumbnail of the first that made one.
    std::unique_ptr<Thumbnail> finish() {
        workers_.wait_idle();
        return workers_.take_thumbnail();
    }

    void word(std::string_view word) {
        if (!word.empty() && word.front() == '-') {
            if (const Option* option = find_option(word)) {
                if (!is_run_wide(*option)) note_word_in_force(settings_.words, word);
                apply(*option, word.substr(option->key.size()));
                return;
            }
            // The window's placeholder for an option it leaves out.
            if (is_placeholder(word)) return;
        }
        name(word);
    }

    bool stopped() const { return stopped_; }

    // Words for the whole run take effect before the first name, wherever
    // they stand; "-jobs=N" has been read already.
    void whole_run_word(std::string_view word) {
        const Option* option = find_option(word);
        if (option == nullptr || !is_run_wide(*option)) return;
        const std::string_view value = word.substr(option->key.size());
        if (option->kind == OptionKind::update) update_ = true;
        if (option->kind != OptionKind::shard) return;
        if (const std::optional<Shard> shard = read_shard(value))
            shard_ = *shard;
        else
            reporter_.notice({NoticeKind::impossible_shard, std::string(value)});
    }


private:
    void apply(const Option& option, std::string_view value) {
        if (is_run_wide(option)) return;
        if (option.kind != OptionKind::compress) announced_ = false;
        switch (option.kind) {
        case OptionKind::bw: settings_.color = 0; break;
        case OptionKind::compress: settings_.compress = 1; break;
        case OptionKind::contrast: settings_.contrast = read_decimal(value); break;
        case OptionKind::color:
            make_color_ramp(1, state_.color_table);
            settings_.color = 1;
            table_failed_ = false;
            break;
        case OptionKind::color_offset: settings_.color_offset = read_decimal(value) * 0.000030517578125; break;
        case OptionKind::color_choice: choose_color(value); break;
        case OptionKind::channel_order:
            channel_order_ = read_integer(value);
            if (color_number_ != -1) read_color_table(color_number_);
            break;
        case OptionKind::darkness: settings_.darkness = read_decimal(value); break;
        // A brightness of 0 gives +infinity, which the tone curve carries through.
        case OptionKind::brightness: settings_.darkness = 100.0 / read_decimal(value) - 1.0; break;
        case OptionKind::split: settings_.split = 1; break;
        case OptionKind::z_range_dashed:
        case OptionKind::z_range: settings_.z_range = read_decimal(value); break;
        case OptionKind::level: settings_.level = level_method::plane; break;
        case OptionKind::level_method: choose_level(option, value); break;
        case OptionKind::align: settings_.align = align_method::median; break;
        case OptionKind::align_method: choose_align(option, value); break;
        case OptionKind::mask_default: settings_.mask = default_mask; break;
        case OptionKind::mask: choose_mask(option, value); break;
        case OptionKind::autorange: settings_.autorange = default_autorange; break;
        case OptionKind::autorange_value: choose_autorange(option, value); break;
        case OptionKind::scale: settings_.scale = 1; break;
        case OptionKind::heights: settings_.heights = 1; break;
        case OptionKind::gray16: settings_.gray16 = 1; break;
        case OptionKind::json: settings_.json = 1; break;
        case OptionKind::figure: settings_.figure = FigureOptions{}; break;
        case OptionKind::figure_choice:
            if (const std::optional<FigureOptions> figure = read_figure_options(value))
                settings_.figure = *figure;
            else
                reporter_.notice({NoticeKind::unknown_figure, std::string(value)});
            break;
        // Read before the run (whole_run_word, worker_count).
        case OptionKind::jobs:
        case OptionKind::shard:
        case OptionKind::update:
        case OptionKind::summary: break;
        case OptionKind::out: out_dir_ = std::string(value); break;
        case OptionKind::recursive: recursive_ = true; break;
        case OptionKind::channel: settings_.channels = split_names(value); break;
        }
    }

    // "color.par" from the first configured folder that holds one (the
    // current folder when none is configured). A table that cannot be read
    // would paint every picture with the old palette, so it is a failure the
    // user must see, naming where the file was looked for.
    void read_color_table(int number) {
        const std::vector<std::string>& folders = state_.color_table_folders;
        std::string file = color_file;
        if (!folders.empty()) file = find_color_table(folders).value_or(color_table_in(folders.front()));
        std::string looked_in;
        for (const std::string& folder : folders) looked_in += (looked_in.empty() ? "" : ", ") + folder;
        const ColorTableRead read = load_color_table(number, channel_order_, file, reporter_, state_.color_table);
        table_failed_ = !read.found;
        if (read.found) return;
        std::string subject = absolute(file);
        if (folders.size() > 1) subject = std::string(color_file) + " (looked in " + looked_in + ")";
        reporter_.file_warning({Failure::color_table_unreadable, subject, read.reason, number});
    }

    static std::string absolute(const std::string& file) {
        if (file.starts_with('/')) return file;
        char here[4096];
        if (getcwd(here, sizeof here) == nullptr) return file;
        return std::string(here) + "/" + file;
    }

    // Values are read leniently here (the window and the automation object
    // rely on it), but the range is the row's, as the command line checks it.
    void choose_autorange(const Option& option, std::string_view text) {
        const double percent = read_decimal(text);
        if (number_in_range(option, percent)) {
            settings_.autorange = percent;
            return;
        }
        reporter_.notice({NoticeKind::autorange_range, std::string(text)});
    }

    // A method's number is its place among the row's choices, from 1.
    void choose_level(const Option& option, std::string_view text) {
        if (const std::optional<std::size_t> method = choice_index(option, text)) {
            settings_.level = static_cast<int>(*method) + 1;
            return;
        }
        reporter_.notice({NoticeKind::unknown_level, std::string(text)});
    }

    void choose_align(const Option& option, std::string_view text) {
        if (const std::optional<std::size_t> method = choice_index(option, text)) {
            settings_.align = static_cast<int>(*method) + 1;
            return;
        }
        reporter_.notice({NoticeKind::unknown_align, std::string(text)});
    }

    void choose_mask(const Option& option, std::string_view text) {
        const double deviations = read_decimal(text);
        if (number_in_range(option, deviations)) {
            settings_.mask = deviations;
            return;
        }
        reporter_.notice({NoticeKind::mask_value, std::string(text)});
    }

    void choose_color(std::string_view text) {
        const int number = read_integer(text);
        if (number != 0) {
            color_number_ = number;
            read_color_table(number);
        } else if (const std::optional<ColorMap> map = find_color_map(text)) {
            // No table number or channel order of its own: a later "-ct=" reads nothing.
            color_number_ = -1;
            table_failed_ = false;
            make_color_map(*map, state_.color_table);
        } else {
            int order = 0;
            for (const NamedColor& color : named_colors())
                if (equals_ignoring_case(text, color.name)) {
                    order = color.channel_order;
                    break;
                }
            if (order == 0) {
                reporter_.notice({NoticeKind::unknown_color, std::string(text)});
                order = 1;
            }
            color_number_ = order;
            table_failed_ = false;
            make_color_ramp(order, state_.color_table);
        }
        settings_.color = 1;
    }

    void name(std::string_view word) {
        // Only one pair of enclosing quotes is dropped; quotes inside stay.
        if (!word.empty() && word.front() == '"') word.remove_prefix(1);
        if (!word.empty() && word.back() == '"') word.remove_suffix(1);
        if (word.size() > max_working_name) {
            refuse_long(word);
            return;
        }
        working_name_.assign(word);

        if (!announced_) {
            reporter_.print(format_c("Contrast = %f \t Darkness = %f \t Z-Range = %f \nSplit = %d \t Color = %d\n",
                                     settings_.contrast, settings_.darkness, settings_.z_range, settings_.split,
                                     settings_.color));
            const std::string prepass = prepass_announcement(settings_);
            if (!prepass.empty()) reporter_.print(prepass);
            ++generation_;
            announced_ = true;
        }

        // A stat answers "is it a folder" without moving the current
        // directory, which "color.par" is looked up in.
        struct stat status {};
        if (stat(working_name_.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            reporter_.files_found(1);
            convert(working_name_, info_file_name(working_name_), false);
            return;
        }
        convert_folder(working_name_, {});
    }

    // A folder's files in name order; with -recursive its subfolders too,
    // where their names fall. relative: the folder's place under the folder
    // named (empty for that one), which the output folder repeats. Both are
    // copies: the working name changes while the folder is read.
    void convert_folder(std::string folder, std::string relative) {
        reporter_.print(format_c("Reading files from %s\n", folder.c_str()));
        // The folder's own pattern (name, separator, "*.*") must fit the working name too.
        if (folder.size() + 4 > max_working_name) {
            refuse_long(folder);
            return;
        }
        const std::vector<FolderEntry> entries = folder_entries(folder, recursive_);
        reporter_.files_found(static_cast<std::size_t>(
            std::count_if(entries.begin(), entries.end(), [](const FolderEntry& entry) { return !entry.folder; })));
        for (const FolderEntry& entry : entries) {
            if (stopped_) break;
            std::string path = join_path(folder, entry.name);
            if (path.size() > max_working_name) {
                refuse_long(path);
                continue;
            }
            const std::string place = relative.empty() ? entry.name : relative + "/" + entry.name;
            if (entry.folder) {
                convert_folder(path, place);
                continue;
            }
            working_name_ = std::move(path);
            convert(working_name_, place, true);
        }
    }

    // Entries in byte-wise name order, so that a run is reproducible. What a
    // run writes is never read back; hidden entries, subfolders and files
    // that are plainly no scan are passed over too, so that a folder from a
    // day at the instrument converts without a warning for each of them.
    // With subfolders, only real ones: a link to a folder could lead back up.
    struct FolderEntry {
        std::string name;
        bool folder = false;
        bool operator<(const FolderEntry& other) const { return name < other.name; }
    };
    static std::vector<FolderEntry> folder_entries(const std::string& folder, bool subfolders) {
        std::vector<FolderEntry> entries;
        DIR* directory = opendir(folder.c_str());
        if (directory == nullptr) return entries;
        while (const dirent* entry = readdir(directory)) {
            const std::string_view entry_name = entry->d_name;
            if (entry_name.starts_with('.')) continue;
            bool is_folder = entry->d_type == DT_DIR, is_link = entry->d_type == DT_LNK;
            if (entry->d_type == DT_UNKNOWN || is_link) {
                struct stat status {};
                const std::string path = join_path(folder, entry_name);
                if (lstat(path.c_str(), &status) == 0) is_link = S_ISLNK(status.st_mode);
                if (stat(path.c_str(), &status) == 0) is_folder = S_ISDIR(status.st_mode);
            }
            if (is_folder) {
                if (subfolders && !is_link) entries.push_back({std::string(entry_name), true});
                continue;
            }
            if (is_own_output(entry_name) || plainly_no_scan(entry_name)) continue;
            entries.push_back({std::string(entry_name), false});
        }
        closedir(directory);
        std::sort(entries.begin(), entries.end());
        return entries;
    }

    void refuse_long(std::string_view text) {
        report_skipped(reporter_, std::string(text), {Failure::name_too_long, std::string(text), {}, 0});
    }

    // Whether the file at this position of the run's inputs is converted:
    // "-shard=I/N" keeps positions I, I+N, I+2N ... (from 0, in word and
    // folder order), and "-update" passes over a file whose outputs are all
    // newer than it, without reading it. Either is still reported, so every
    // input is accounted for.
    bool selected(const std::string& path, const std::string& output_base) {
        const std::uint64_t position = position_++;
        if (position % shard_.count != shard_.index) {
            reporter_.file_finished(path, FileOutcome::other_shard);
            return false;
        }
        if (update_ && outputs_up_to_date(path, output_base, settings_)) {
            reporter_.print(path + ": up to date\n");
            reporter_.file_finished(path, FileOutcome::up_to_date);
            return false;
        }
        return true;
    }

    // place: the input's name under the folder named, or its own name;
    // in_folder: met in a folder rather than named.
    void convert(const std::string& path, const std::string& place, bool in_folder) {
        if (stopped_ || reporter_.stop_requested()) {
            stopped_ = true;
            return;
        }
        if (preview_ != nullptr) {
            preview(path, in_folder);
            return;
        }
        const std::string base = out_dir_.empty() ? path : join_path(out_dir_, place);
        if (!selected(path, base)) return;
        // A table that could not be read would paint with the palette before
        // it: the files that would use it fail, and their earlier outputs stay.
        if (settings_.color != 0 && table_failed_) {
            report_skipped(reporter_, path, {Failure::no_color_table, path, {}, color_number_});
            return;
        }
        // The output folder and those under it are made as inputs need them;
        // one that cannot be made fails the writes there, with the reason.
        if (!out_dir_.empty()) {
            std::error_code ignored;
            std::filesystem::create_directories(std::filesystem::path(base).parent_path(), ignored);
        }
        // The header, the size checks and the facts in order, here; the
        // samples, pictures and TIFFs on a worker. The thumbnail goes to the
        // first file that gets past the checks.
        workers_.wait_for_room();
        // A file that an earlier one is still writing is read once written,
        // and two files that write the same name are written in order.
        const bool side_by_side = workers_.side_by_side();
        const std::string input = output_key(path);
        if (side_by_side && workers_.writing_any({input})) workers_.wait_idle();
        Workers::Job& job = workers_.open_job();
        const auto started = std::chrono::steady_clock::now();
        RecordingReporter seen(workers_.job_reporter(job), true);
        // A file refused before its conversion still gets its record, unless
        // there is no such file to put it beside.
        auto skipped = [&] {
            const bool no_file = !seen.warnings.empty() && seen.warnings.front().kind == Failure::bad_file_name;
            finish_skipped(path, base, settings_, started, seen, !no_file);
            workers_.close_job(job);
        };
        std::unique_ptr<ScanJob> scan;
        try {
            ConversionLimits limits = state_.limits;
            limits.threads = workers_.threads_per_file();
            scan = open_scan(path, settings_, !thumbnail_promised_, workers_.take_buffers(), limits, info_, seen,
                             in_folder);
        } catch (const std::bad_alloc&) {
            report_skipped(seen, path, {Failure::not_enough_memory, path, {}, 0});
        }
        if (!scan) {
            skipped();
            return;
        }
        scan->output_base = base;
        // Two inputs of one run never write the same file: the later one is
        // refused and the earlier one's output stays.
        std::vector<std::string> outputs;
        std::vector<std::string> names;
        for (PlannedOutput& planned : plan_outputs(base, settings_, scan->plan.images.size()))
            names.push_back(std::move(planned.name));
        // Every output is the base with a suffix, in the base's folder.
        const std::string base_key = base == path ? input : output_key(base);
        for (const std::string& name : names) outputs.push_back(base_key + name.substr(base.size()));
        for (std::size_t k = 0; k < outputs.size(); ++k) {
            const auto earlier = written_by_.find(outputs[k]);
            if (earlier == written_by_.end() || earlier->second == input) continue;
            // Its record could be the taken name: none is written.
            report_skipped(seen, path, {Failure::output_taken, names[k], "also an output of " + earlier->second, 0});
            finish_skipped(path, base, settings_, started, seen, false);
            workers_.close_job(job);
            return;
        }
        for (const std::string& output : outputs) written_by_[output] = input;
        thumbnail_promised_ = true;
        if (side_by_side && workers_.writing_any(outputs)) workers_.wait_idle();
        workers_.submit(job, std::move(scan), generation_, state_.color_table, std::move(outputs));
    }

    // The first file in memory, on this thread and the hardware's others;
    // the run ends with it.
    void preview(const std::string& path, bool in_folder) {
        stopped_ = true;
        if (settings_.color != 0 && table_failed_) {
            report_skipped(reporter_, path, {Failure::no_color_table, path, {}, color_number_});
            return;
        }
        // The plan keeps every image, so that the preview can list them all.
        ConversionSettings settings = settings_;
        const std::vector<std::string> chosen = std::move(settings.channels);
        settings.channels.clear();
        ConversionLimits limits = state_.limits;
        limits.threads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
        try {
            std::unique_ptr<ScanJob> scan = open_scan(path, settings, false, nullptr, limits, info_, reporter_, in_folder);
            if (!scan) return;
            Palette palette;
            preview_scan(*scan, chosen, palette, state_.color_table, limits.threads, reporter_, *preview_);
        } catch (const std::bad_alloc&) {
            *preview_ = ScanPreview{};
            report_skipped(reporter_, path, {Failure::not_enough_memory, path, {}, 0});
        }
    }

    ScanInfo& info_;
    Workers workers_;
    Reporter& reporter_;  // in order with the files' reports
    EngineState& state_;
    ConversionSettings settings_;
    int color_number_ = -1;
    int channel_order_ = 1;
    bool announced_ = false;
    bool stopped_ = false;
    bool thumbnail_promised_ = false;
    Shard shard_;
    bool update_ = false;
    std::uint64_t position_ = 0;  // of the next input, counting every shard's
    std::uint64_t generation_ = 0;
    std::string working_name_;
    std::string out_dir_;  // outputs go here instead of beside their inputs
    bool recursive_ = false;
    bool table_failed_ = false;  // the colour table chosen last could not be read
    std::map<std::string, std::string> written_by_;  // output -> the input that wrote it, as output_key gives them
    ScanPreview* preview_ = nullptr;  // made instead of written
};

}  // namespace

// "-jobs=N" anywhere in the words, the last one counting: N workers, 1 for
// one thread, 0 (or none) for one per core.
static int worker_count(int count, const char* const* words) {
    int jobs = 0;
    for (int i = 1; i < count; ++i) {
        const Option* option = words[i] != nullptr ? find_option(words[i]) : nullptr;
        if (option != nullptr && option->kind == OptionKind::jobs) jobs = read_integer(words[i] + option->key.size());
    }
    if (jobs <= 0) jobs = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(jobs, 1, 256);
}

// "-summary=FILE" anywhere in the words, the last one counting.
static std::optional<std::string> summary_file(int count, const char* const* words) {
    std::optional<std::string> file;
    for (int i = 1; i < count; ++i) {
        const Option* option = words[i] != nullptr ? find_option(words[i]) : nullptr;
        if (option != nullptr && option->kind == OptionKind::summary) file = words[i] + option->key.size();
    }
    return file;
}

std::unique_ptr<Thumbnail> run_conversion(int count, const char* const* words, ScanInfo& info, Reporter& reporter,
                                          EngineState& state) {
    if (count < 2 || words == nullptr) return nullptr;
    // The summary hears the files' reports in the order the run gives them.
    RunSummary summary;
    std::optional<SummaryReporter> summarizing;
    if (const std::optional<std::string> file = summary_file(count, words)) {
        std::string reason;
        if (summary.open(*file, reason))
            summarizing.emplace(reporter, summary, *file);
        else
            reporter.file_warning({Failure::file_not_written, *file, reason, 0});
    }
    std::unique_ptr<Thumbnail> thumbnail;
    {
        Run run(info, summarizing ? static_cast<Reporter&>(*summarizing) : reporter, state, worker_count(count, words));
        for (int i = 1; i < count; ++i)
            run.whole_run_word(words[i] != nullptr ? std::string_view(words[i]) : std::string_view());
        for (int i = 1; i < count && !run.stopped(); ++i)
            run.word(words[i] != nullptr ? std::string_view(words[i]) : std::string_view());
        thumbnail = run.finish();
    }
    if (summarizing) summarizing->finish();
    return thumbnail;
}

std::unique_ptr<ScanPreview> run_preview(const OptionList& options, ScanInfo& info, Reporter& reporter,
                                         EngineState& state) {
    auto preview = std::make_unique<ScanPreview>();
    {
        // One worker that is never given a job: the file is made on this thread.
        Run run(info, reporter, state, 1, preview.get());
        for (std::size_t i = 1; i < options.words.size() && !run.stopped(); ++i) run.word(options.words[i]);
        run.finish();
    }
    // Every file that could be made has a picture.
    if (preview->pictures.empty()) return nullptr;
    return preview;
}

std::unique_ptr<Thumbnail> run_conversion(const OptionList& options, ScanInfo& info, Reporter& reporter,
                                          EngineState& state) {
    std::vector<const char*> words;
    words.reserve(options.words.size());
    for (const std::string& word : options.words) words.push_back(word.c_str());
    return run_conversion(static_cast<int>(words.size()), words.data(), info, reporter, state);
}

}  // namespace dozaru
