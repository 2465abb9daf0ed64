#include "run/run.h"
#include "run/force_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "base/numbers.h"
#include "flatten/prepass.h"
#include "outputs/figure.h"
#include "outputs/output_file.h"
#include "outputs/output_plan.h"
#include "outputs/run_summary.h"
#include "picture/color_table.h"
#include "picture/tone_map.h"
#include "run/folder_walk.h"
#include "run/options.h"
#include "run/output_claims.h"
#include "run/scan_file.h"
#include "run/up_to_date.h"
#include "run/words.h"
#include "run/workers.h"

namespace dozaru {
namespace {

constexpr const char* color_file = "color.par";

constexpr double default_autorange = 0.5;
constexpr double default_mask = 1.0;  // standard deviations
constexpr double default_scars = 3.0;  // median row-to-row differences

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

// One input the words name: a file named, or an entry of a folder named.
struct Input {
    const std::string& path;
    std::string place;  // its name under the folder named, or its own name
    bool in_folder = false;  // met in a folder rather than named
};

// The words applied from left to right: the settings in force, and every
// input the names stand for, handed on with the settings then in force. A
// conversion and a preview walk the same words; what they do with an input
// is theirs. handle returns false to end the walk there. What the walk
// itself has to say goes to tell as a report of the run's own, before the
// input that follows it; live hears of files found and is asked to stop.
class WordWalk {
public:
    using Handler = std::function<bool(const Input& input)>;
    using Teller = std::function<void(FileReport report)>;

    WordWalk(ScanInfo& info, Reporter& live, Teller tell, EngineState& state, Handler handle)
        : info_(info), live_(live), tell_(std::move(tell)), state_(state), handle_(std::move(handle)) {}

    // listed: beside the words with word 0 (or empty), the names that came
    // from a list of names, which are met as a folder's entries are.
    void walk(const std::vector<Word>& words, const std::vector<bool>& listed = {}) {
        for (std::size_t k = 0; k < words.size(); ++k) {
            const Word& word = words[k];
            if (stopped_) break;
            switch (word.kind) {
            case Word::Kind::option:
                in_force_.note(*word.option, word.text);
                if (!is_run_wide(*word.option)) settings_.words = in_force_.words();
                apply(*word.option, word.value);
                break;
            case Word::Kind::placeholder: break;
            case Word::Kind::name: name(word.text, k + 1 < listed.size() && listed[k + 1]); break;
            }
        }
        tell_said();
    }

    const ConversionSettings& settings() const { return settings_; }
    // Changes whenever the settings or the colour table did.
    std::uint64_t generation() const { return generation_; }
    const std::string& out_dir() const { return out_dir_; }
    ScanInfo& info() { return info_; }
    // A table that could not be read would paint with the palette before
    // it: the files that would use it are refused.
    bool table_unusable() const { return settings_.color != 0 && table_failed_; }
    int color_number() const { return color_number_; }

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
        case OptionKind::z_range: choose_z_range(value); break;
        case OptionKind::level: settings_.level = LevelMethod::plane; break;
        case OptionKind::level_method:
            choose_method(option, value, settings_.level, NoticeKind::unknown_level);
            break;
        case OptionKind::align: settings_.align = AlignMethod::median; break;
        case OptionKind::align_method:
            choose_method(option, value, settings_.align, NoticeKind::unknown_align);
            break;
        case OptionKind::mask_default: settings_.mask = default_mask; break;
        case OptionKind::mask: choose_number(option, value, settings_.mask, NoticeKind::mask_value); break;
        case OptionKind::autorange: settings_.autorange = default_autorange; break;
        case OptionKind::autorange_shared:
            settings_.autorange_shared = true;
            if (!settings_.autorange) settings_.autorange = default_autorange;
            break;
        case OptionKind::scars: settings_.scars = default_scars; break;
        case OptionKind::scars_value: choose_number(option, value, settings_.scars, NoticeKind::scars_value); break;
        case OptionKind::autorange_value:
            choose_number(option, value, settings_.autorange, NoticeKind::autorange_range);
            break;
        case OptionKind::scale: settings_.scale = true; break;
        case OptionKind::heights: settings_.heights = true; break;
        case OptionKind::gray16: settings_.gray16 = true; break;
        case OptionKind::json: settings_.json = true; break;
        case OptionKind::figure: settings_.figure = FigureOptions{}; break;
        case OptionKind::figure_choice:
            if (const std::optional<FigureOptions> figure = read_figure_options(value))
                settings_.figure = *figure;
            else
                said_.notice({NoticeKind::unknown_figure, std::string(value)});
            break;
        // For the whole run: read before it starts (run_wide).
        case OptionKind::jobs:
        case OptionKind::shard:
        case OptionKind::update:
        case OptionKind::summary:
        case OptionKind::no_sync: break;
        case OptionKind::out: out_dir_ = std::string(value); break;
        case OptionKind::recursive: recursive_ = true; break;
        case OptionKind::channel: settings_.channels = split_names(value); break;
        case OptionKind::modulus: settings_.modulus = ModulusOptions{}; break;
        case OptionKind::modulus_tip:
            // The command line has checked the value; the window's is taken when it reads.
            settings_.modulus = read_modulus_options(value).value_or(ModulusOptions{});
            break;
        case OptionKind::poisson: settings_.poisson = read_decimal(value); break;
        case OptionKind::flatten:
            settings_.flatten_all = equals_ignoring_case(value, "all");
            settings_.flatten_channels = settings_.flatten_all ? std::vector<std::string>{} : split_names(value);
            break;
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
        const ColorTableRead read = load_color_table(number, channel_order_, file, said_, state_.color_table);
        table_failed_ = !read.found;
        if (read.found) return;
        std::string subject = absolute(file);
        if (folders.size() > 1) subject = std::string(color_file) + " (looked in " + looked_in + ")";
        said_.warn({Failure::color_table_unreadable, subject, read.reason, number});
    }

    static std::string absolute(const std::string& file) {
        if (file.starts_with('/')) return file;
        char here[4096];
        if (getcwd(here, sizeof here) == nullptr) return file;
        return std::string(here) + "/" + file;
    }

    // Values are read leniently here (the window and the automation object
    // rely on it), but the range is the row's, as the command line checks it.
    void choose_number(const Option& option, std::string_view text, std::optional<double>& setting,
                       NoticeKind refused) {
        const double number = read_decimal(text);
        if (number_in_range(option, number)) {
            setting = number;
            return;
        }
        said_.notice({refused, std::string(text)});
    }

    // A number keeps the Z range's old meaning (and ends any LOW:HIGH);
    // LOW:HIGH names the colour scale's ends and ends the Z range.
    void choose_z_range(std::string_view text) {
        if (text.find(':') == std::string_view::npos) {
            settings_.z_range = read_decimal(text);
            settings_.z_limits.clear();
            return;
        }
        if (std::optional<std::vector<ZLimits>> limits = read_z_limits(text)) {
            settings_.z_limits = std::move(*limits);
            settings_.z_range = -1.0;
            return;
        }
        said_.notice({NoticeKind::z_limits_value, std::string(text)});
    }

    // A method's number is its place among the row's choices, from 1.
    template <typename Method>
    void choose_method(const Option& option, std::string_view text, Method& method, NoticeKind unknown) {
        if (const std::optional<std::size_t> place = choice_index(option, text)) {
            method = static_cast<Method>(*place + 1);
            return;
        }
        said_.notice({unknown, std::string(text)});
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
                said_.notice({NoticeKind::unknown_color, std::string(text)});
                order = 1;
            }
            color_number_ = order;
            table_failed_ = false;
            make_color_ramp(order, state_.color_table);
        }
        settings_.color = 1;
    }

    void name(std::string_view word, bool listed) {
        // Only one pair of enclosing quotes is dropped; quotes inside stay.
        if (!word.empty() && word.front() == '"') word.remove_prefix(1);
        if (!word.empty() && word.back() == '"') word.remove_suffix(1);
        if (word.size() > max_working_name) {
            refuse_long(word);
            return;
        }
        working_name_.assign(word);

        if (!announced_) {
            said_.print(format_c("Contrast = %f \t Darkness = %f \t Z-Range = %f \nSplit = %d \t Color = %d\n",
                                     settings_.contrast, settings_.darkness, settings_.z_range, settings_.split,
                                     settings_.color));
            const std::string prepass = prepass_announcement(settings_);
            if (!prepass.empty()) said_.print(prepass);
            ++generation_;
            announced_ = true;
        }

        // A stat answers "is it a folder" without moving the current
        // directory, which "color.par" is looked up in.
        struct stat status {};
        if (stat(working_name_.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            live_.files_found(1);
            input({working_name_, info_file_name(working_name_), listed});
            return;
        }
        walk_folder(working_name_, {});
    }

    // A folder's files in name order; with -recursive its subfolders too,
    // where their names fall. relative: the folder's place under the folder
    // named (empty for that one), which the output folder repeats. Both are
    // copies: the working name changes while the folder is read.
    void walk_folder(std::string folder, std::string relative) {
        said_.print(format_c("Reading files from %s\n", folder.c_str()));
        // The folder's own pattern (name, separator, "*.*") must fit the working name too.
        if (folder.size() + 4 > max_working_name) {
            refuse_long(folder);
            return;
        }
        std::string reason;
        const std::vector<FolderEntry> entries = folder_entries(folder, recursive_, reason);
        if (!reason.empty()) {
            tell_said();
            FileReport unread;
            unread.skip(folder, {Failure::folder_unreadable, folder, reason, 0});
            tell_(std::move(unread));
            return;
        }
        live_.files_found(static_cast<std::size_t>(
            std::count_if(entries.begin(), entries.end(), [](const FolderEntry& entry) { return !entry.folder; })));
        for (const FolderEntry& entry : entries) {
            if (stopped_) break;
            std::string path = join_path(folder, entry.name);
            if (path.size() > max_working_name) {
                refuse_long(path);
                continue;
            }
            std::string place = relative.empty() ? entry.name : relative + "/" + entry.name;
            if (entry.folder) {
                walk_folder(path, place);
                continue;
            }
            working_name_ = std::move(path);
            input({working_name_, std::move(place), true});
        }
    }

    void input(const Input& input) {
        tell_said();
        if (stopped_ || live_.stop_requested()) {
            stopped_ = true;
            return;
        }
        if (!handle_(input)) stopped_ = true;
    }

    void refuse_long(std::string_view text) {
        tell_said();
        FileReport refused;
        refused.skip(std::string(text), {Failure::name_too_long, std::string(text), {}, 0});
        tell_(std::move(refused));
    }

    void tell_said() {
        if (said_.messages.empty()) return;
        tell_(std::move(said_));
        said_ = FileReport{};
    }

    ScanInfo& info_;
    Reporter& live_;
    Teller tell_;
    FileReport said_;  // what the walk said since the last input
    EngineState& state_;
    Handler handle_;
    ConversionSettings settings_;
    WordsInForce in_force_;
    int color_number_ = -1;
    int channel_order_ = 1;
    bool announced_ = false;
    bool stopped_ = false;
    std::uint64_t generation_ = 0;
    std::string working_name_;
    std::string out_dir_;  // outputs go here instead of beside their inputs
    bool recursive_ = false;
    bool table_failed_ = false;  // the colour table chosen last could not be read
};

// What a first pass over the run's inputs says is not the run's to tell:
// only a request to stop is passed on.
class QuietReporter : public Reporter {
public:
    explicit QuietReporter(Reporter& live) : live_(live) {}
    void file_warning(const FileWarning&) override {}
    void print(const std::string&) override {}
    void notice(const Notice&) override {}
    void file_reported(const FileReport&) override {}
    void file_finished(const std::string&, FileOutcome) override {}
    void files_found(std::size_t) override {}
    bool stop_requested() override { return live_.stop_requested(); }

private:
    Reporter& live_;
};

bool shares_ranges(const std::vector<Word>& words) {
    return std::any_of(words.begin(), words.end(), [](const Word& word) {
        return word.kind == Word::Kind::option && word.option->kind == OptionKind::autorange_shared;
    });
}

// "-autorange=shared": one range a channel for the whole run, found before
// any file is written. The words are walked once more, quietly, on a copy
// of the state; every input converted with the word in force is opened,
// its values corrected as its conversion will correct them, and each
// image's own auto range widens its channel's range (the union). Every
// input counts, whatever its shard and whether it is up to date, so that
// the runs of a shard series and a later -update agree on the ranges.
// Inputs that cannot be read add nothing; their conversion says why.
std::vector<ZLimits> find_shared_ranges(const std::vector<Word>& words, const std::vector<bool>& listed,
                                        Reporter& live, const EngineState& state) {
    QuietReporter quiet(live);
    EngineState own_state = state;  // colour words read tables: not into the run's
    ScanInfo info;
    std::vector<ZLimits> ranges;
    std::unique_ptr<RenderBuffers> buffers;
    ConversionLimits limits = own_state.limits;
    limits.threads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    const WordWalk* walk_seen = nullptr;
    WordWalk walk(info, quiet, [](const FileReport&) {}, own_state, [&](const Input& input) {
        const ConversionSettings& settings = walk_seen->settings();
        if (!settings.autorange_shared) return true;
        FileReport ignored;
        try {
            std::unique_ptr<ScanJob> scan =
                open_scan(input.path, settings, false, std::move(buffers), limits, info, ignored, input.in_folder);
            if (!scan) return true;
            measure_auto_ranges(*scan, limits.threads, [&](const std::string& key, double low, double high) {
                if (!std::isfinite(low) || !std::isfinite(high)) return;
                for (ZLimits& range : ranges)
                    if (range.channel == key) {
                        range.low = std::min(range.low, low);
                        range.high = std::max(range.high, high);
                        return;
                    }
                ranges.push_back({key, low, high});
            });
            buffers = std::move(scan->buffers);
        } catch (const std::bad_alloc&) {
            buffers.reset();
        }
        return true;
    });
    walk_seen = &walk;
    walk.walk(words, listed);
    return ranges;
}

// The line that tells the shared ranges: "Shared ranges: Height (nm)
// -3.2:15.1, Phase (°) -4:6".
std::string shared_ranges_line(const std::vector<ZLimits>& ranges) {
    std::string line = "Shared ranges:";
    for (std::size_t k = 0; k < ranges.size(); ++k)
        line += (k == 0 ? " " : ", ") + ranges[k].channel + format_c(" %g:%g", ranges[k].low, ranges[k].high);
    if (ranges.empty()) line += " none found";
    return line + "\n";
}

// The inputs converted and written: "-shard" and "-update" choose them, the
// header is read here in word order, the rest of each file on the workers.
// Each report, in order, is shown to the reporter, added to the summary and
// counted.
class ConversionRun {
public:
    ConversionRun(ScanInfo& info, Reporter& reporter, EngineState& state, const RunWide& wide)
        : reporter_(reporter), state_(state), shard_(wide.shard), update_(wide.update),
          workers_(jobs(wide.jobs), [this](const FileReport& report) { delivered(report); }),
          walk_(info, reporter, [this](FileReport report) { workers_.tell(std::move(report)); }, state,
                [this](const Input& input) { return convert(input); }) {
        set_outputs_synced(!wide.no_sync);
        if (wide.summary) {
            std::string reason;
            if (summary_.open(*wide.summary, reason))
                summary_file_ = *wide.summary;
            else
                tell_warning({Failure::file_not_written, *wide.summary, reason, 0});
        }
        FileReport impossible;
        for (const std::string& value : wide.impossible_shards) impossible.notice({NoticeKind::impossible_shard, value});
        if (!impossible.messages.empty()) workers_.tell(std::move(impossible));
    }

    // Every file converted and reported, and the summary's totals written.
    RunResult run(const std::vector<Word>& words, const std::vector<bool>& listed = {}) {
        if (shares_ranges(words)) {
            shared_ranges_ = find_shared_ranges(words, listed, reporter_, state_);
            FileReport said;
            said.print(shared_ranges_line(shared_ranges_));
            workers_.tell(std::move(said));
        }
        walk_.walk(words, listed);
        workers_.wait_idle();
        if (summary_file_ && !summary_.finish()) summary_failed();
        set_outputs_synced(true);
        return {workers_.take_thumbnail(), failures_};
    }

private:
    // N workers, 1 for one thread, 0 for one per core.
    static int jobs(int asked) {
        if (asked <= 0) asked = static_cast<int>(std::thread::hardware_concurrency());
        return std::clamp(asked, 1, 256);
    }

    // On the calling thread, in the run's order.
    void delivered(const FileReport& report) {
        deliver(report, reporter_);
        if (report.failed()) ++failures_;
        // Inputs left to other shards are theirs to account for.
        if (summary_file_ && report.outcome && report.outcome != FileOutcome::other_shard &&
            !summary_.add(summary_line(report)))
            summary_failed();
    }

    // A summary that cannot be written is told once.
    void summary_failed() {
        if (summary_failure_told_) return;
        summary_failure_told_ = true;
        tell_warning({Failure::file_not_written, *summary_file_, summary_.reason(), 0});
    }

    void tell_warning(FileWarning warning) {
        FileReport report;
        report.warn(std::move(warning));
        deliver(report, reporter_);
        ++failures_;
    }

    // A report complete as it is, in order with the files' reports.
    void tell_finished(const std::string& path, FileOutcome outcome, std::string line = {}) {
        FileReport report;
        if (!line.empty()) report.print(std::move(line));
        report.finish(path, outcome);
        workers_.tell(std::move(report));
    }

    // Whether the file at this position of the run's inputs is converted:
    // "-shard=I/N" keeps positions I, I+N, I+2N ... (from 0, in word and
    // folder order), and "-update" passes over a file whose outputs the
    // words in force would make again as they are, telling nothing but that
    // (its header is read for its number of images). Either is still
    // reported, so every input is accounted for.
    // key: the file's output_key, when worked out here.
    bool selected(const std::string& path, const std::string& output_base, const ConversionSettings& settings,
                  std::string& key) {
        const std::uint64_t position = position_++;
        if (position % shard_.count != shard_.index) {
            tell_finished(path, FileOutcome::other_shard);
            return false;
        }
        if (!update_) return true;
        // A file named again is judged once its earlier conversion is
        // written, as one worker would judge it.
        key = output_key(path);
        if (workers_.side_by_side() && handed_over_.count(key)) workers_.wait_idle();
        if (outputs_up_to_date(path, output_base, settings, state_.color_table)) {
            tell_finished(path, FileOutcome::up_to_date, path + ": up to date\n");
            return false;
        }
        return true;
    }

    // The words' settings, with the run's shared ranges where they apply.
    const ConversionSettings& file_settings() {
        const ConversionSettings& settings = walk_.settings();
        if (!settings.autorange_shared) return settings;
        shared_settings_ = settings;
        shared_settings_.shared_ranges = shared_ranges_;
        shared_settings_.shared_pass_done = true;
        return shared_settings_;
    }

    bool convert(const Input& input) {
        const std::string& path = input.path;
        const ConversionSettings& settings = file_settings();
        const std::string& out_dir = walk_.out_dir();
        const std::string base = out_dir.empty() ? path : join_path(out_dir, input.place);
        // The command line refuses such a run; the window's words are not checked.
        if (summary_file_ && summary_.is_summary(path)) {
            FileReport refused;
            refused.skip(path, {Failure::output_taken, path, "the run's summary", 0});
            workers_.tell(std::move(refused));
            return true;
        }
        std::string key;
        if (!selected(path, base, settings, key)) return true;
        if (walk_.table_unusable()) {
            FileReport refused;
            refused.skip(path, {Failure::no_color_table, path, {}, walk_.color_number()});
            workers_.tell(std::move(refused));
            return true;
        }
        // The output folder and those under it are made as inputs need them;
        // one that cannot be made is told once with its reason, and each
        // file that would write there fails with it.
        if (!out_dir.empty()) {
            const std::string folder = std::filesystem::path(base).parent_path().string();
            std::error_code made;
            std::filesystem::create_directories(folder, made);
            if (made) {
                FileReport refused;
                const std::string reason = made.message();
                if (folders_not_made_.insert(folder).second)
                    refused.warn({Failure::folder_not_made, folder, reason, 0});
                refused.skip(path, {Failure::no_output_folder, path, reason, 0});
                workers_.tell(std::move(refused));
                return true;
            }
        }
        // The header, the size checks and the facts in order, here; the
        // samples, pictures and TIFFs on a worker. The thumbnail goes to the
        // first file that gets past the checks.
        workers_.wait_for_room();
        // A file that an earlier one is still writing is read once written,
        // and two files that write the same name are written in order.
        const bool side_by_side = workers_.side_by_side();
        if (key.empty()) key = output_key(path);
        if (side_by_side && workers_.writing_any({key})) workers_.wait_idle();
        Workers::Job& job = workers_.open_job();
        FileReport& report = workers_.report_of(job);
        const auto started = std::chrono::steady_clock::now();
        // A file refused before its conversion still gets its record, unless
        // there is no such file to put it beside.
        auto refused = [&](bool record) {
            record_refusal(report, base, settings, started, record, state_.limits.records_kept);
            workers_.close_job(job);
            return true;
        };
        std::unique_ptr<ScanJob> scan;
        try {
            ConversionLimits limits = state_.limits;
            limits.threads = workers_.threads_per_file();
            scan = open_scan(path, settings, !thumbnail_promised_, workers_.take_buffers(), limits, walk_.info(),
                             report, input.in_folder);
        } catch (const std::bad_alloc&) {
            report.skip(path, {Failure::not_enough_memory, path, {}, 0});
        }
        if (!scan) {
            // A file that is no scan (a README beside the scans) gets no record of its own.
            const std::vector<Notice> notices = report.notices();
            if (!notices.empty() && notices.back().kind == NoticeKind::not_a_scan) return refused(false);
            const std::vector<FileWarning> warnings = report.warnings();
            return refused(warnings.empty() || warnings.front().kind != Failure::bad_file_name);
        }
        scan->output_base = base;
        std::vector<std::string> outputs;
        std::vector<std::string> names;
        for (PlannedOutput& planned : plan_outputs(base, settings, scan->plan.images.size(), force_outputs(scan->plan, settings)))
            names.push_back(std::move(planned.name));
        // Every output is the base with a suffix, in the base's folder.
        const std::string base_key = base == path ? key : output_key(base);
        for (const std::string& name : names) outputs.push_back(base_key + name.substr(base.size()));
        if (const std::optional<OutputClaims::Taken> taken = claims_.claim(key, outputs)) {
            // Its record could be the taken name: none is written.
            report.skip(path, {Failure::output_taken, names[taken->output], "also an output of " + taken->by, 0});
            return refused(false);
        }
        thumbnail_promised_ = true;
        if (side_by_side && workers_.writing_any(outputs)) workers_.wait_idle();
        if (update_) handed_over_.insert(key);
        workers_.submit(job, std::move(scan), walk_.generation(), state_.color_table, std::move(outputs));
        return true;
    }

    Reporter& reporter_;
    EngineState& state_;
    Shard shard_;
    bool update_ = false;
    RunSummary summary_;
    std::optional<std::string> summary_file_;  // when the summary is open
    bool summary_failure_told_ = false;
    int failures_ = 0;
    std::uint64_t position_ = 0;  // of the next input, counting every shard's
    bool thumbnail_promised_ = false;
    OutputClaims claims_;
    std::set<std::string> folders_not_made_;  // told once each
    std::set<std::string> handed_over_;       // with -update: the inputs given to a worker, by output_key
    std::vector<ZLimits> shared_ranges_;      // "-autorange=shared": found before the walk
    ConversionSettings shared_settings_;      // the settings in force with them
    Workers workers_;  // after what its deliveries use, so that it goes first
    WordWalk walk_;
};

// The first input made in memory, on this thread and the hardware's others;
// the walk ends with it. Nothing is written and no folder is made.
class PreviewRun {
public:
    PreviewRun(ScanInfo& info, Reporter& reporter, EngineState& state, ScanPreview& preview)
        : reporter_(reporter), state_(state), preview_(preview),
          walk_(info, reporter, [&reporter](const FileReport& report) { deliver(report, reporter); }, state,
                [this](const Input& input) { return make(input); }) {}

    void run(const std::vector<Word>& words) { walk_.walk(words); }

private:
    bool make(const Input& input) {
        const std::string& path = input.path;
        FileReport report;
        if (walk_.table_unusable()) {
            report.skip(path, {Failure::no_color_table, path, {}, walk_.color_number()});
            deliver(report, reporter_);
            return false;
        }
        // The plan keeps every image, so that the preview can list them all.
        ConversionSettings settings = walk_.settings();
        const std::vector<std::string> chosen = std::move(settings.channels);
        settings.channels.clear();
        ConversionLimits limits = state_.limits;
        limits.threads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
        try {
            std::unique_ptr<ScanJob> scan =
                open_scan(path, settings, false, nullptr, limits, walk_.info(), report, input.in_folder);
            if (scan) {
                Palette palette;
                preview_scan(*scan, chosen, palette, state_.color_table, limits.threads, report, preview_);
            }
        } catch (const std::bad_alloc&) {
            preview_ = ScanPreview{};
            report.skip(path, {Failure::not_enough_memory, path, {}, 0});
        }
        deliver(report, reporter_);
        return false;
    }

    Reporter& reporter_;
    EngineState& state_;
    ScanPreview& preview_;
    WordWalk walk_;
};

}  // namespace

RunResult run_words(const OptionList& options, ScanInfo& info, Reporter& reporter, EngineState& state,
                    const std::vector<bool>& listed) {
    if (options.words.size() < 2) return {};
    std::vector<const char*> words;
    words.reserve(options.words.size());
    for (const std::string& word : options.words) words.push_back(word.c_str());
    const std::vector<Word> parsed = parse_words(words);
    return ConversionRun(info, reporter, state, run_wide(parsed)).run(parsed, listed);
}

std::unique_ptr<Thumbnail> run_conversion(int count, const char* const* words, ScanInfo& info, Reporter& reporter,
                                          EngineState& state) {
    if (count < 2 || words == nullptr) return nullptr;
    const std::vector<Word> parsed = parse_words({words, static_cast<std::size_t>(count)});
    return ConversionRun(info, reporter, state, run_wide(parsed)).run(parsed).thumbnail;
}

std::unique_ptr<ScanPreview> run_preview(const OptionList& options, ScanInfo& info, Reporter& reporter,
                                         EngineState& state, std::uint32_t largest_side) {
    auto preview = std::make_unique<ScanPreview>();
    preview->largest_side = largest_side;
    std::vector<const char*> words;
    words.reserve(options.words.size());
    for (const std::string& word : options.words) words.push_back(word.c_str());
    PreviewRun(info, reporter, state, *preview).run(parse_words(words));
    // Every file that could be made has a picture.
    if (preview->pictures.empty()) return nullptr;
    return preview;
}

std::unique_ptr<Thumbnail> run_conversion(const OptionList& options, ScanInfo& info, Reporter& reporter,
                                          EngineState& state) {
    return run_words(options, info, reporter, state).thumbnail;
}

}  // namespace dozaru
