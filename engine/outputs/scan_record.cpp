#include "outputs/scan_record.h"

#include <sys/stat.h>

#include <cmath>
#include <ctime>
#include <new>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>
#include <nlohmann/json.hpp>

#include "base/numbers.h"
#include "base/text_encoding.h"

namespace dozaru {
namespace {

// Keys in the order written, so that a person reading a record finds the
// input before the images and each step's name before its parameters.
using Json = nlohmann::ordered_json;

Json number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json number(const std::optional<double>& value) { return value ? number(*value) : Json(nullptr); }

Json text(std::string_view value) { return utf8_from_8bit(value); }

// Absent texts are null, so a reader need not know which empty texts mean "none".
Json text_or_null(std::string_view value) { return value.empty() ? Json(nullptr) : text(value); }

Json quantity(const std::optional<Quantity>& value) {
    if (!value) return nullptr;
    Json out;
    out["value"] = number(value->value);
    out["unit"] = text(value->unit);
    return out;
}

Json texts(const std::vector<std::string>& values) {
    Json out = Json::array();
    for (const std::string& value : values) out.push_back(text(value));
    return out;
}

// A message as printed ends with a line feed; the record holds its words.
std::string_view without_line_end(std::string_view message) {
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.remove_suffix(1);
    return message;
}

Json messages(const std::vector<std::string>& values) {
    Json out = Json::array();
    for (const std::string& value : values) out.push_back(text(without_line_end(value)));
    return out;
}

Json header_json(const HeaderRecord& header) {
    Json out;
    if (header.format) {
        out["format"] = *header.format;
        out["dialect"] = nullptr;
    } else {
        out["dialect"] = header_dialect_name(header.dialect);
    }
    out["version"] = text_or_null(header.version);
    if (!header.date.empty()) {
        Json date;
        date["text"] = text(header.date);
        date["iso"] = header.date_iso ? Json(*header.date_iso) : Json(nullptr);
        out["date"] = std::move(date);
    } else {
        out["date"] = nullptr;
    }
    out["description"] = text_or_null(header.description);
    out["microscope"] = text_or_null(header.microscope);
    out["operating_mode"] = text_or_null(header.operating_mode);
    out["microscope_mode"] = text_or_null(header.microscope_mode);
    Json size;
    size["text"] = text(header.scan_size.text);
    size["x"] = number(header.scan_size.x);
    size["y"] = number(header.scan_size.y);
    size["unit"] = "nm";
    out["scan_size"] = std::move(size);
    out["samples_per_line"] = header.samples_per_line ? Json(*header.samples_per_line) : Json(nullptr);
    out["lines"] = header.lines ? Json(*header.lines) : Json(nullptr);
    out["setpoint"] = quantity(header.setpoint);
    out["scan_rate"] = quantity(header.scan_rate);
    out["scan_angle"] = quantity(header.scan_angle);
    out["note"] = text(header.note);
    if (header.format) {
        // The file's own keys; a key met twice keeps its first value.
        Json metadata = Json::object();
        for (const auto& [key, value] : header.metadata) {
            const std::string name = utf8_from_8bit(key);
            if (!metadata.contains(name)) metadata[name] = text(value);
        }
        out["metadata"] = std::move(metadata);
    }
    return out;
}

Json step_json(const CorrectionStep& step) {
    Json out;
    out["step"] = text(step.step);
    for (const StepParameter& parameter : step.parameters) {
        // The step's name is not a parameter: it keeps its place.
        if (parameter.name == "step") continue;
        if (const double* value = std::get_if<double>(&parameter.value))
            out[utf8_from_8bit(parameter.name)] = number(*value);
        else if (const std::int64_t* count = std::get_if<std::int64_t>(&parameter.value))
            out[utf8_from_8bit(parameter.name)] = *count;
        else
            out[utf8_from_8bit(parameter.name)] = text(std::get<std::string>(parameter.value));
    }
    return out;
}

Json image_json(const ImageRecord& image) {
    Json out;
    out["index"] = image.index;
    out["channel"] = text_or_null(image.channel);
    out["unit"] = text_or_null(image.unit);
    out["scan_line"] = text_or_null(image.scan_line);
    out["line_direction"] = text_or_null(image.line_direction);
    out["samples_per_line"] = image.samples_per_line;
    out["lines"] = image.lines;
    out["bytes_per_sample"] = image.bytes_per_sample;
    out["z_scale"] = quantity(image.z_scale);
    if (image.missing) out["missing_samples"] = *image.missing;
    if (image.pixel) {
        Json pixel;
        pixel["x"] = number(image.pixel->width);
        pixel["y"] = number(image.pixel->height);
        pixel["unit"] = "nm";
        out["pixel_size"] = std::move(pixel);
    } else {
        out["pixel_size"] = nullptr;
    }
    Json steps = Json::array();
    for (const CorrectionStep& step : image.corrections) steps.push_back(step_json(step));
    out["corrections"] = std::move(steps);
    if (image.scale_low || image.scale_high) {
        Json scale;
        scale["low"] = number(image.scale_low);
        scale["high"] = number(image.scale_high);
        scale["unit"] = text_or_null(image.unit);
        if (!image.scale_from.empty()) scale["from"] = image.scale_from;
        out["color_scale"] = std::move(scale);
    } else {
        out["color_scale"] = nullptr;
    }
    return out;
}

Json force_json(const ForceRecord& force) {
    Json out;
    out["extend_points"] = force.extend_points;
    out["retract_points"] = force.retract_points;
    out["curves"] = force.curves;
    out["columns"] = force.columns ? Json(*force.columns) : Json(nullptr);
    out["rows"] = force.rows ? Json(*force.rows) : Json(nullptr);
    out["z_source"] = force.z_source;
    out["z_unit"] = text_or_null(force.z_unit);
    out["deflection_unit"] = text_or_null(force.deflection_unit);
    out["ramp_size"] = quantity(force.ramp_size);
    out["ramp_rate"] = quantity(force.ramp_rate);
    out["spring_constant"] = quantity(force.spring_constant);
    out["deflection_sensitivity"] = quantity(force.deflection_sensitivity);
    Json channels = Json::array();
    for (const ForceChannelRecord& channel : force.channels) {
        Json entry;
        entry["name"] = text_or_null(channel.name);
        entry["unit"] = text_or_null(channel.unit);
        entry["bytes_per_sample"] = channel.bytes_per_sample;
        channels.push_back(std::move(entry));
    }
    out["channels"] = std::move(channels);
    if (force.tip_shape) {
        Json modulus;
        modulus["tip"] = *force.tip_shape;
        modulus["size"] = quantity(force.tip_size);
        modulus["poisson"] = number(force.poisson);
        out["modulus_fit"] = std::move(modulus);
    } else {
        out["modulus_fit"] = nullptr;
    }
    if (force.curve) {
        Json curve;
        curve["adhesion"] = number(force.curve->adhesion);
        curve["max_force"] = number(force.curve->max_force);
        curve["unit"] = text_or_null(force.curve->unit);
        curve["modulus_kPa"] = number(force.curve->modulus);
        curve["contact_z"] = number(force.curve->contact_z);
        curve["fit_points"] = force.curve->fit_points ? Json(*force.curve->fit_points) : Json(nullptr);
        out["curve"] = std::move(curve);
    } else {
        out["curve"] = nullptr;
    }
    Json maps = Json::array();
    for (const ForceMapRecord& map : force.maps) {
        Json entry;
        entry["quantity"] = map.quantity;
        entry["unit"] = text_or_null(map.unit);
        entry["mean"] = number(map.mean);
        entry["minimum"] = number(map.minimum);
        entry["maximum"] = number(map.maximum);
        entry["curves"] = map.curves;
        maps.push_back(std::move(entry));
    }
    out["maps"] = std::move(maps);
    return out;
}

Json outputs_json(const std::vector<OutputRecord>& outputs) {
    Json out = Json::array();
    for (const OutputRecord& output : outputs) {
        Json entry;
        entry["name"] = text(output.name);
        entry["kind"] = output_kind_name(output.kind);
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace

std::string_view header_dialect_name(HeaderDialect dialect) {
    return dialect == HeaderDialect::file_list ? "file list" : "old";
}

std::string utc_time_text(std::int64_t seconds_since_epoch) {
    const auto time = static_cast<std::time_t>(seconds_since_epoch);
    std::tm parts {};
    if (gmtime_r(&time, &parts) == nullptr) return {};
    char buffer[64];
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(buffer, length);
}

std::string absolute_path(const std::string& path) {
    std::string out;
    if (!path.starts_with('/')) {
        std::error_code failed;
        const std::filesystem::path folder = std::filesystem::current_path(failed);
        // Without a working folder the path can only stay as given.
        if (failed) return path;
        out = folder.string();
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string_view part = std::string_view(path).substr(start, end - start);
        if (!part.empty() && part != ".") {
            if (!out.ends_with('/')) out += '/';
            out += part;
        }
        start = end + 1;
    }
    return out.empty() ? "/" : out;
}

InputRecord input_record(const std::string& path) {
    InputRecord input;
    input.path = absolute_path(path);
    struct stat status {};
    if (stat(path.c_str(), &status) == 0) {
        input.size = status.st_size;
        input.modified = utc_time_text(status.st_mtim.tv_sec);
    }
    return input;
}

ScanSizeRecord scan_size_record(std::string_view text) {
    ScanSizeRecord record;
    record.text = std::string(trimmed(text));
    if (const std::optional<ScanSize> size = read_scan_size(text)) {
        record.x = size->x;
        record.y = size->y ? *size->y : size->x;
    }
    return record;
}

std::string record_json(const ScanRecord& record) {
    Json out;
    out["record_version"] = scan_record_version;
    Json program;
    program["name"] = program_name();
    program["version"] = program_version();
    out["program"] = std::move(program);
    Json input;
    input["path"] = text(record.input.path);
    input["size"] = record.input.size >= 0 ? Json(record.input.size) : Json(nullptr);
    input["modified"] = text_or_null(record.input.modified);
    input["sha256"] = record.input.sha256 ? Json(*record.input.sha256) : Json(nullptr);
    out["input"] = std::move(input);
    out["header"] = header_json(record.header);
    Json images = Json::array();
    for (const ImageRecord& image : record.images) images.push_back(image_json(image));
    out["images"] = std::move(images);
    // Only a force file's record has it: the others stay as they were.
    if (record.force) out["force"] = force_json(*record.force);
    out["settings"] = texts(record.settings);
    out["outputs"] = outputs_json(record.outputs);
    out["made"] = record.made ? Json(*record.made) : Json(nullptr);
    out["warnings"] = messages(record.warnings);
    out["failure"] = record.failure ? text(without_line_end(*record.failure)) : Json(nullptr);
    out["seconds"] = number(record.seconds);
    // Every text went through utf8_from_8bit; replacing is only the last guard.
    return out.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

WriteResult write_record(const std::string& file_name, const ScanRecord& record) {
    std::string bytes;
    // The engine reports, never throws.
    try {
        bytes = record_json(record);
    } catch (const std::bad_alloc&) {
        return write_failure(WriteKind::out_of_memory);
    } catch (const std::exception& error) {
        return write_failure(WriteKind::encoder_failed, error.what());
    }
    return write_whole_file(file_name, bytes);
}

std::string warning_words(const FileWarning& warning) {
    std::string words(without_line_end(file_warning_text(warning)));
    if (!warning.reason.empty()) words += ": " + warning.reason;
    return words;
}

}  // namespace dozaru
