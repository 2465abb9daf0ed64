// Reads what Gwyddion saves (a GWYP container of serialised objects), so
// that its import of a file can be the reference: each object's numbers by
// the path of component names that leads to them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dozaru::test {

// Every double array, double and string of a .gwy file by path, as
// "/0/graph/graph/1/curves/0/xdata": components joined by '/', the items of
// an object array by their number.
struct GwyFile {
    std::map<std::string, std::vector<double>> arrays;
    std::map<std::string, double> numbers;
    std::map<std::string, std::string> texts;
};

namespace gwy_detail {

struct Reader {
    const std::string& bytes;
    std::size_t pos = 0;
    bool failed = false;

    bool need(std::size_t count) {
        if (failed || count > bytes.size() - pos) failed = true;
        return !failed;
    }
    std::string text() {
        const std::size_t end = bytes.find('\0', pos);
        if (end == std::string::npos) {
            failed = true;
            return {};
        }
        std::string out = bytes.substr(pos, end - pos);
        pos = end + 1;
        return out;
    }
    template <typename T>
    T value() {
        T out{};
        if (need(sizeof out)) std::memcpy(&out, bytes.data() + pos, sizeof out);
        pos += failed ? 0 : sizeof out;
        return out;
    }
};

inline void read_object(Reader& in, const std::string& path, GwyFile& out);

inline void read_component(Reader& in, const std::string& path, GwyFile& out) {
    const char type = in.value<char>();
    switch (type) {
    case 'b':
    case 'c': in.value<char>(); break;
    case 'i': out.numbers[path] = in.value<std::int32_t>(); break;
    case 'q': out.numbers[path] = static_cast<double>(in.value<std::int64_t>()); break;
    case 'd': out.numbers[path] = in.value<double>(); break;
    case 's': out.texts[path] = in.text(); break;
    case 'o': read_object(in, path, out); break;
    case 'C':
    case 'I':
    case 'Q':
    case 'D': {
        const std::uint32_t count = in.value<std::uint32_t>();
        const std::size_t size = type == 'C' ? 1 : type == 'I' ? 4 : 8;
        if (!in.need(std::size_t{count} * size)) return;
        if (type == 'D') {
            std::vector<double>& values = out.arrays[path];
            values.resize(count);
            std::memcpy(values.data(), in.bytes.data() + in.pos, std::size_t{count} * 8);
        }
        in.pos += std::size_t{count} * size;
        break;
    }
    case 'S': {
        const std::uint32_t count = in.value<std::uint32_t>();
        for (std::uint32_t k = 0; k < count && !in.failed; ++k) in.text();
        break;
    }
    case 'O': {
        const std::uint32_t count = in.value<std::uint32_t>();
        for (std::uint32_t k = 0; k < count && !in.failed; ++k) read_object(in, path + "/" + std::to_string(k), out);
        break;
    }
    default: in.failed = true;
    }
}

inline void read_object(Reader& in, const std::string& path, GwyFile& out) {
    in.text();  // the type's name
    const std::uint32_t size = in.value<std::uint32_t>();
    if (!in.need(size)) return;
    const std::size_t end = in.pos + size;
    while (in.pos < end && !in.failed) {
        const std::string name = in.text();
        read_component(in, path + (name.starts_with('/') ? "" : "/") + name, out);
    }
}

}  // namespace gwy_detail

// None when the bytes are no GWYP file.
inline std::optional<GwyFile> read_gwy(const std::string& bytes) {
    if (bytes.size() < 4 || bytes.compare(0, 4, "GWYP") != 0) return std::nullopt;
    GwyFile file;
    gwy_detail::Reader in{bytes, 4};
    gwy_detail::read_object(in, "", file);
    if (in.failed) return std::nullopt;
    return file;
}

// Why Gwyddion cannot import here, or nothing when it can.
inline std::optional<std::string> no_gwyddion() {
    const auto on_path = [](const char* program) {
        return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
    };
    if (!on_path("gwyddion") || !on_path("xvfb-run"))
        return "needs gwyddion and xvfb-run (apt-get install gwyddion xvfb) to import the file";
    if (std::system("timeout 30 xvfb-run -a true >/dev/null 2>&1") != 0)
        return "xvfb-run cannot start a display here, which gwyddion needs";
    return std::nullopt;
}

// Gwyddion's import of input as a .gwy in folder (its settings there too,
// not the user's); none, with its log in failure, when it made none.
inline std::optional<GwyFile> gwyddion_import(const std::filesystem::path& folder, const std::string& input,
                                              std::string& failure) {
    const std::string gwy = (folder / "imported.gwy").string(), log = (folder / "gwyddion.log").string();
    const std::string command = "HOME=" + folder.string() + " timeout 120 xvfb-run -a gwyddion --convert-to-gwy=" +
                                gwy + " " + input + " >" + log + " 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(gwy, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (std::optional<GwyFile> file = read_gwy(bytes.str())) return file;
    std::ifstream said(log);
    std::ostringstream text;
    text << said.rdbuf();
    failure = "gwyddion did not import it (status " + std::to_string(status) + "): " + text.str();
    return std::nullopt;
}

}  // namespace dozaru::test
