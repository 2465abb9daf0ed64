// What "-update" reads where outputs carry no marks: an arbitrary NAME.json
// beside a converted scan, read as its record of outputs.
// Input: the record's bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/engine_state.h"
#include "fuzz_support.h"
#include "outputs/output_plan.h"
#include "run/run.h"
#include "run/up_to_date.h"
#include "scan_builder.h"

using namespace dozaru;

namespace {

std::string scan_path;

OutputMark no_marks(const std::string&) { return OutputMark{std::nullopt, true}; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_libtiff();
    scan_path = (fuzz::scratch_folder() / "a.001").string();
    fixtures::ScanFile scan;
    scan.header_lines = fixtures::standard_header(1024, 8, 2, 2.5);
    scan.padded_header_length = 1024;
    scan.images = {fixtures::smooth_surface(8, 1), fixtures::smooth_surface(8, 2)};
    if (!fixtures::write_bytes(scan_path, scan.bytes())) std::abort();
    EngineState state;
    ScanInfo info;
    fuzz::QuietReporter reporter;
    run_conversion(OptionList{{"dozaru-convert", "-split", scan_path}}, info, reporter, state);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const std::optional<RecordOfOutputs> record = read_record_of_outputs(text)) {
        fuzz::touch(record->made);
        for (const std::string& output : record->outputs) fuzz::touch(output);
    }
    if (!fixtures::write_bytes(output_name(scan_path, OutputKind::record, 0), std::string(text))) std::abort();
    ConversionSettings settings;
    settings.split = 1;
    settings.words = {"-split"};
    (void)outputs_up_to_date(scan_path, scan_path, settings, ColorTable{}, no_marks);
    return 0;
}
