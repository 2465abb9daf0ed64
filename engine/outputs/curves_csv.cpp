/*
 * Writes force curves as CSV, one row per point: the curve, its place in a force volume, its
 * segment and point, then one number from each series. Values come from one flat array per series,
 * curve after curve. Text gathers in a buffer flushed at about 1 MiB, and the file is committed
 * only after the last write succeeds.
 */
#include "outputs/curves_csv.h"

#include <charconv>
#include <new>

#include "base/text_encoding.h"
#include "outputs/output_file.h"

namespace dozaru {
namespace {

// "Height Sensor" and "nm" as height_sensor_nm: letters, digits and
// underscores only, so that no column name needs quoting.
std::string column_name(const std::string& name, const std::string& unit) {
    // Lower-case letters and digits stay, capitals are lowered, and any run of other characters
    // becomes one underscore, none at the start: " Z-Piezo " gives "z_piezo" once the trailing
    // underscore goes.
    std::string out;
    for (const char c : name) {
        const bool word = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (word)
            out += c;
        else if (c >= 'A' && c <= 'Z')
            out += static_cast<char>(c - 'A' + 'a');
        else if (!out.empty() && out.back() != '_')
            out += '_';
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    if (out.empty()) out = "channel";
    std::string suffix;
    for (const char c : unit)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) suffix += c;
    // Only ASCII letters and digits of the unit stay; no unit gives "raw", and a unit that strips
    // to "m" without being "m" is written "um".
    return out + "_" + (unit.empty() ? "raw" : suffix == "m" && unit != "m" ? "um" : suffix);
}

// The channels that have a column of their own: all but the deflection and Z.
bool own_column(const ForcePlan& plan, std::size_t k) {
    // An empty plan.deflection equals no index, so then no channel is left out for it.
    return k != plan.deflection && !(plan.z_source == ZSource::height_sensor && k == plan.height_sensor);
}

void add_number(std::string& out, double value) {
    // 32 bytes hold any double's shortest form, so to_chars cannot run out of room.
    char buffer[32];
    // The shortest text that reads back as the same double, in no locale.
    const std::to_chars_result end = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end.ptr);
}

void add_whole(std::string& out, std::int64_t value) {
    // An int64 takes at most 20 characters with its sign.
    char buffer[24];
    const std::to_chars_result end = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end.ptr);
}

}  // namespace

std::vector<std::string> curves_csv_columns(const ForcePlan& plan) {
    // Must stay in the order write_curves_csv gathers its series: Z, deflection, force, then the
    // own-column channels by index.
    std::vector<std::string> columns = {"curve"};
    if (plan.volume) {
        columns.push_back("column");
        columns.push_back("row");
    }
    columns.push_back("segment");
    columns.push_back("point");
    columns.push_back(plan.z_source == ZSource::point ? "z_point" : column_name("z", plan.z_unit));
    if (plan.deflection) columns.push_back(column_name("deflection", plan.deflection_unit));
    if (plan.force) columns.push_back("force_nN");
    for (std::size_t k = 0; k < plan.channels.size(); ++k)
        if (own_column(plan, k)) columns.push_back(column_name(plan.channels[k].name, plan.channels[k].unit));
    return columns;
}

WriteResult write_curves_csv(const std::string& target, const ForcePlan& plan, const ForceCurves& curves) {
    OutputFile file;
    if (WriteResult opened = file.open(target); !opened) return opened;
    // Same order as curves_csv_columns; otherwise a column and its numbers would part.
    std::vector<const std::vector<double>*> series = {&curves.z};
    if (plan.deflection) series.push_back(&curves.channels[*plan.deflection]);
    if (plan.force) series.push_back(&curves.force);
    for (std::size_t k = 0; k < plan.channels.size(); ++k)
        if (own_column(plan, k)) series.push_back(&curves.channels[k]);

    constexpr std::size_t chunk = std::size_t{1} << 20;
    std::string text;
    try {
        text.reserve(chunk + 4096);
        const std::vector<std::string> columns = curves_csv_columns(plan);
        for (std::size_t k = 0; k < columns.size(); ++k) text += (k == 0 ? "" : ",") + utf8_from_8bit(columns[k]);
        text += '\n';
        const std::int64_t points = curves.points();
        for (std::int64_t c = 0; c < curves.curves; ++c) {
            for (std::int64_t j = 0; j < points; ++j) {
                add_whole(text, c);
                if (plan.volume) {
                    text += ',';
                    // A volume's curves run row by row: with 4 columns, curve 9 is column 1, row
                    // 2.
                    add_whole(text, c % plan.columns);
                    text += ',';
                    add_whole(text, c / plan.columns);
                }
                // The first curves.extend points are the extend segment, the rest retract: with
                // extend 100, point 130 is retract point 30.
                const bool extend = j < curves.extend;
                text += extend ? ",extend," : ",retract,";
                add_whole(text, extend ? j : j - curves.extend);
                // Each series holds points values per curve, curve after curve.
                const std::size_t at = static_cast<std::size_t>(c * points + j);
                for (const std::vector<double>* values : series) {
                    text += ',';
                    add_number(text, (*values)[at]);
                }
                text += '\n';
            }
            // Checked only after a whole curve, so the buffer may pass chunk by one curve's text
            // before it is written.
            if (text.size() >= chunk) {
                if (WriteResult write = write_all(file.descriptor(), text); !write) return write;
                text.clear();
            }
        }
    } catch (const std::bad_alloc&) {
        return write_failure(WriteKind::out_of_memory);
    }
    if (WriteResult write = write_all(file.descriptor(), text); !write) return write;
    return file.commit();
}

}  // namespace dozaru
