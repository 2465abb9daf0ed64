// _dozaru: the engine as the Python package `dozaru` calls it. This side
// reads, corrects and converts with the interpreter's lock released and hands
// the engine's values over without copying them; dozaru/__init__.py makes the
// classes, words and exceptions a Python user expects.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/numbers.h"
#include "base/parallel.h"
#include "base/text_encoding.h"
#include "command_line.h"
#include "outputs/scan_record.h"
#include "picture/color_table.h"
#include "run/options.h"
#include "run/report.h"
#include "run/run.h"
#include "run/scan_values.h"

namespace py = pybind11;

namespace {

using dozaru::ScanValues;

// A read file, shared by the arrays that view its values.
struct Scan {
    std::shared_ptr<const ScanValues> values;

    const dozaru::ImageValues& image(std::size_t k) const {
        if (k >= values->images.size()) throw py::index_error("no image " + std::to_string(k));
        return values->images[k];
    }
};

// A view of memory the scan owns: the array keeps the scan alive.
template <typename T>
py::array view_of(const Scan& scan, const std::vector<T>& data, const dozaru::ImagePlan& plan) {
    auto* owner = new std::shared_ptr<const ScanValues>(scan.values);
    py::capsule keep(owner, [](void* held) { delete static_cast<std::shared_ptr<const ScanValues>*>(held); });
    const auto width = static_cast<py::ssize_t>(plan.samples_per_line);
    const auto lines = static_cast<py::ssize_t>(plan.lines);
    py::array_t<T> array({lines, width}, {width * static_cast<py::ssize_t>(sizeof(T)), static_cast<py::ssize_t>(sizeof(T))},
                         data.data(), keep);
    return array;
}

std::string without_line_end(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string failure_name(dozaru::Failure kind) {
    switch (kind) {
    case dozaru::Failure::bad_file_name: return "bad_file_name";
    case dozaru::Failure::not_a_scan: return "not_a_scan";
    case dozaru::Failure::force_curves: return "force_curves";
    case dozaru::Failure::not_enough_memory: return "not_enough_memory";
    default: return "refused";
    }
}

py::dict image_facts(const dozaru::ImageValues& image, std::size_t k) {
    const dozaru::ImagePlan& plan = image.plan;
    py::dict facts;
    facts["index"] = k + 1;
    facts["channel"] = dozaru::utf8_from_8bit(plan.channel);
    facts["unit"] = plan.value_unit;  // UTF-8 already
    facts["length_unit"] = plan.length_unit;
    if (plan.pixel)
        facts["pixel_size"] = py::make_tuple(plan.pixel->width, plan.pixel->height);
    else
        facts["pixel_size"] = py::none();
    if (plan.z_scale != -1.0)
        facts["z_scale"] = plan.z_scale;
    else
        facts["z_scale"] = py::none();
    facts["z_unit"] = plan.z_unit;  // UTF-8 already
    facts["step"] = image.step;
    facts["bytes_per_sample"] = plan.bytes_per_sample;
    facts["scan_line"] = dozaru::utf8_from_8bit(plan.scan_line);
    facts["line_direction"] = dozaru::utf8_from_8bit(plan.line_direction);
    // An image of another family's file: its samples are centred on its
    // middle value, and some may never have been recorded.
    facts["other_format"] = plan.missing.has_value();
    facts["missing"] = plan.missing.value_or(0);
    return facts;
}

// The words checked as the command line checks them; the usage error's
// text, the program's name left out, as a ValueError.
dozaru::cli::CommandLine checked(const std::vector<std::string>& words, std::FILE* input) {
    std::vector<std::string> arguments{"dozaru-convert"};
    arguments.insert(arguments.end(), words.begin(), words.end());
    dozaru::cli::CommandLine line = dozaru::cli::read_command_line(arguments, input);
    if (line.action == dozaru::cli::CommandLine::Action::usage_error) {
        std::string text = without_line_end(line.errors);
        const std::string prefix = "dozaru-convert: ";
        if (text.starts_with(prefix)) text.erase(0, prefix.size());
        const std::size_t hint = text.find("\nTry 'dozaru-convert --help'");
        if (hint != std::string::npos) text.erase(hint);
        throw py::value_error(text);
    }
    return line;
}

// The settings of the correction words ("-level=poly2", "-align", "-mask=2").
dozaru::ConversionSettings correction_settings(const std::vector<std::string>& words) {
    // No word at all is no usage error here: nothing to correct.
    if (!words.empty()) checked(words, nullptr);
    dozaru::ConversionSettings settings;
    for (const std::string& word : words) {
        const dozaru::Option* option = dozaru::find_option(word);
        if (option == nullptr) throw py::value_error("not a correction word: '" + word + "'");
        const std::string_view value = std::string_view(word).substr(option->key.size());
        switch (option->kind) {
        case dozaru::OptionKind::level: settings.level = dozaru::LevelMethod::plane; break;
        case dozaru::OptionKind::level_method:
            settings.level = static_cast<dozaru::LevelMethod>(1 + *dozaru::choice_index(*option, value));
            break;
        case dozaru::OptionKind::align: settings.align = dozaru::AlignMethod::median; break;
        case dozaru::OptionKind::align_method:
            settings.align = static_cast<dozaru::AlignMethod>(1 + *dozaru::choice_index(*option, value));
            break;
        case dozaru::OptionKind::mask_default: settings.mask = 1.0; break;
        case dozaru::OptionKind::mask: settings.mask = dozaru::read_decimal(value); break;
        default: throw py::value_error("not a correction word: '" + word + "'");
        }
    }
    return settings;
}

// Keeps every report of a run, its messages as texts, for the interpreter
// to read once the run is over: no Python object is touched meanwhile.
class KeepingReporter : public dozaru::Reporter {
public:
    struct Kept {
        std::string path;
        std::string outcome;  // empty: the run's own messages between inputs
        std::string record;
        std::vector<std::pair<std::string, std::string>> messages;  // ("notice" | "warning", text)
    };
    std::vector<Kept> reports;
    bool interrupted = false;

    // A report's messages come just before it; those of the run's own, with
    // no input, only here.
    void print(const std::string& text) override { pending_.messages.emplace_back(text); }
    void notice(const dozaru::Notice& notice) override { pending_.messages.emplace_back(notice); }
    void file_warning(const dozaru::FileWarning& warning) override { pending_.messages.emplace_back(warning); }
    void file_reported(const dozaru::FileReport& report) override {
        pending_ = {};
        keep(report);
    }
    void flush() {
        if (!pending_.messages.empty()) keep(pending_);
        pending_ = {};
    }
    // Ctrl-C between files ends the run there, as in a terminal; the
    // interpreter then raises KeyboardInterrupt.
    bool stop_requested() override {
        py::gil_scoped_acquire locked;
        if (PyErr_CheckSignals() == 0) return false;
        interrupted = true;
        return true;
    }

private:
    void keep(const dozaru::FileReport& report) {
        Kept& kept = reports.emplace_back();
        kept.path = report.path;
        kept.record = report.record;
        if (report.outcome) kept.outcome = outcome_name(*report.outcome);
        for (const dozaru::Message& message : report.messages) {
            if (const auto* notice = std::get_if<dozaru::Notice>(&message))
                kept.messages.emplace_back("notice", without_line_end(dozaru::notice_text(*notice)));
            else if (const auto* warning = std::get_if<dozaru::FileWarning>(&message))
                kept.messages.emplace_back("warning", dozaru::warning_words(*warning));
        }
    }

    static std::string outcome_name(dozaru::FileOutcome outcome) {
        switch (outcome) {
        case dozaru::FileOutcome::converted: return "converted";
        case dozaru::FileOutcome::skipped: return "skipped";
        case dozaru::FileOutcome::write_failed: return "write_failed";
        case dozaru::FileOutcome::up_to_date: return "up_to_date";
        case dozaru::FileOutcome::other_shard: return "other_shard";
        case dozaru::FileOutcome::passed_over: return "passed_over";
        }
        return "unknown";
    }

    dozaru::FileReport pending_;
};

py::tuple read_scan(const std::string& path) {
    std::variant<ScanValues, dozaru::FileWarning> result;
    {
        py::gil_scoped_release unlocked;
        result = dozaru::read_scan_values(path);
    }
    if (const auto* warning = std::get_if<dozaru::FileWarning>(&result))
        return py::make_tuple(py::none(), py::make_tuple(failure_name(warning->kind),
                                                        py::bytes(without_line_end(dozaru::file_warning_text(*warning))),
                                                        py::bytes(warning->reason)));
    Scan scan{std::make_shared<const ScanValues>(std::move(std::get<ScanValues>(result)))};
    return py::make_tuple(py::cast(std::move(scan)), py::none());
}

}  // namespace

PYBIND11_MODULE(_dozaru, m) {
    m.doc() = "The Dozaru engine; use the package `dozaru`, which wraps it.";
    m.attr("version") = std::string(dozaru::program_version());

    py::class_<Scan>(m, "Scan")
        .def_property_readonly("header_lines", [](const Scan& scan) { return scan.values->header_lines; })
        .def_property_readonly("notices",
                               [](const Scan& scan) {
                                   py::list texts;
                                   for (const dozaru::Notice& notice : scan.values->plan.notices)
                                       texts.append(py::bytes(without_line_end(dozaru::notice_text(notice))));
                                   return texts;
                               })
        .def_property_readonly("image_count", [](const Scan& scan) { return scan.values->images.size(); })
        .def("image_facts", [](const Scan& scan, std::size_t k) { return image_facts(scan.image(k), k); })
        .def("values",
             [](const Scan& scan, std::size_t k) {
                 const dozaru::ImageValues& image = scan.image(k);
                 return view_of(scan, image.values, image.plan);
             })
        .def("raw",
             [](const Scan& scan, std::size_t k) {
                 const dozaru::ImageValues& image = scan.image(k);
                 return image.plan.bytes_per_sample == 4 ? view_of(scan, image.raw32, image.plan)
                                                         : view_of(scan, image.raw16, image.plan);
             })
        .def("facts_json", [](const Scan& scan) {
            py::gil_scoped_release unlocked;
            return dozaru::scan_facts_json(*scan.values);
        });

    m.def("read_scan", &read_scan, py::arg("path"),
          "(Scan, None), or (None, (failure, text, reason)) when the file is refused.");

    m.def(
        "correct",
        [](py::array_t<double, py::array::c_style> values, double step, const std::vector<std::string>& words) {
            if (values.ndim() != 2) throw py::value_error("an image is a 2-D array");
            if (!values.writeable()) throw py::value_error("the array to correct must be writable");
            const dozaru::ConversionSettings settings = correction_settings(words);
            const std::int64_t lines = values.shape(0), width = values.shape(1);
            double* data = values.mutable_data();
            std::string warning;
            {
                py::gil_scoped_release unlocked;
                warning = dozaru::correct_values({data, static_cast<std::size_t>(lines * width)}, width, lines, step,
                                                 settings);
            }
            return without_line_end(warning);
        },
        py::arg("values"), py::arg("step"), py::arg("words"),
        "Corrects values (lines x width, float64, C order) in place; returns the mask's warning or ''.");

    m.def("check_words", [](const std::vector<std::string>& words) { checked(words, nullptr); }, py::arg("words"));

    m.def(
        "run",
        [](const std::vector<std::string>& words) {
            const dozaru::cli::CommandLine line = checked(words, stdin);
            if (line.action != dozaru::cli::CommandLine::Action::convert)
                throw py::value_error("--help and --version are dozaru-convert's own; help(dozaru.convert) is this one's");
            KeepingReporter reporter;
            int failures = 0;
            {
                py::gil_scoped_release unlocked;
                dozaru::ScanInfo info;
                dozaru::EngineState state;
                state.color_table_folders = dozaru::standard_color_table_folders();
                state.limits.records_kept = true;
                if (line.words.size() > 1)
                    failures = dozaru::run_words(dozaru::OptionList{line.words}, info, reporter, state, line.listed)
                                   .failures;
                reporter.flush();
            }
            // The signal's handler left its exception (KeyboardInterrupt) set.
            if (reporter.interrupted) throw py::error_already_set();
            py::list reports;
            for (const KeepingReporter::Kept& kept : reporter.reports) {
                py::dict report;
                report["path"] = py::bytes(kept.path);
                report["outcome"] = kept.outcome.empty() ? py::object(py::none()) : py::str(kept.outcome);
                report["record"] = kept.record.empty() ? py::object(py::none()) : py::str(kept.record);
                py::list messages;
                for (const auto& [kind, text] : kept.messages) messages.append(py::make_tuple(kind, py::bytes(text)));
                report["messages"] = messages;
                reports.append(report);
            }
            return py::make_tuple(failures, reports, py::bytes(without_line_end(line.errors)));
        },
        py::arg("words"), "Runs the words as dozaru-convert does: (failures, reports, the checks' warnings).");
}
