/*
 * Passes cairo's document bytes to a descriptor, untouched for PDF and mended for SVG. SVG bytes
 * gather in waiting_; each write passes on all but the last 64, rewriting image tags and counted
 * ids, and finish flushes the rest with the caller's text before the last "</svg>". names_ and
 * counts_ persist across writes, so an id and its later references get one new name.
 */
#include "outputs/document_sink.h"

#include <algorithm>
#include <array>

namespace dozaru {
namespace {

// Longer than any tag or id looked for: what may still be cut stays.
constexpr std::size_t held_back = 64;
constexpr std::string_view image_tag = "<image ";
constexpr std::string_view marked_image = "<image image-rendering=\"optimizeSpeed\" ";
// The kinds of element cairo numbers from its process-wide counters. A
// glyph's id counts within the document already.
constexpr std::array<std::string_view, 9> counted = {"surface", "image",          "clip",          "pattern", "mask",
                                                     "source",  "linear-pattern", "radial-pattern", "filter"};

bool lower_or_dash(char c) { return (c >= 'a' && c <= 'z') || c == '-'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool DocumentSink::write(const void* data, std::size_t length) {
    const std::string_view piece(static_cast<const char*>(data), length);
    if (!svg_) return put(piece);
    waiting_.append(piece);
    return pass_on(waiting_.size() - std::min(waiting_.size(), held_back));
}

bool DocumentSink::finish(std::string_view before_end) {
    std::size_t end = waiting_.size();
    if (!before_end.empty()) {
        // The caller's text goes before the last "</svg>"; everything from that tag on is written
        // after it.
        end = waiting_.rfind("</svg>");
        if (end == std::string::npos) {
            result_ = write_failure(WriteKind::encoder_failed, "no SVG document end");
            return false;
        }
    }
    // Our own text goes in as it is: a title may hold anything.
    if (svg_) {
        if (!pass_on(end)) return false;
    } else {
        if (!put(std::string_view(waiting_).substr(0, end))) return false;
        waiting_.erase(0, end);
    }
    const bool written = put(before_end) && put(waiting_);
    waiting_.clear();
    return written;
}

std::size_t DocumentSink::renumber(std::string_view text, std::size_t name, std::string& renamed) {
    std::size_t letters = name;
    while (letters < text.size() && lower_or_dash(text[letters])) ++letters;
    std::size_t digits = letters;
    while (digits < text.size() && digit(text[digits])) ++digits;
    const std::string_view kind = text.substr(name, letters - name);
    // Letters or dashes, then at least one digit, of a kind in counted: "surface138" becomes
    // "surface1" if it is the first surface seen, and "image141" "image1", since each kind counts
    // on its own; 10 is returned, the length the caller skips.
    if (digits == letters || std::find(counted.begin(), counted.end(), kind) == counted.end()) return 0;
    const std::string_view id = text.substr(name, digits - name);
    auto known = names_.find(id);
    if (known == names_.end())
        known = names_.emplace(std::string(id), std::string(kind) + std::to_string(++counts_[std::string(kind)])).first;
    renamed = known->second;
    return digits - name;
}

bool DocumentSink::pass_on(std::size_t safe) {
    const std::string_view text = waiting_;
    std::size_t from = 0, at = 0;
    std::string renamed;
    // The next image tag, id ("id=\"") and reference ("#") from at.
    std::size_t tag = text.find(image_tag), quote = text.find("id=\""), hash = text.find('#');
    while (at < safe) {
        if (tag < at) tag = text.find(image_tag, at);
        if (quote < at) quote = text.find("id=\"", at);
        if (hash < at) hash = text.find('#', at);
        const std::size_t next = std::min({tag, quote, hash});
        // A match starting in the held-back tail waits for the next write, when it may be whole.
        if (next >= safe) break;
        if (next == tag) {
            if (!put(text.substr(from, tag - from)) || !put(marked_image)) return false;
            from = at = tag + image_tag.size();
            continue;
        }
        const std::size_t name = next == quote ? quote + 4 : hash + 1;
        const std::size_t length = renumber(text, name, renamed);
        if (length > 0) {
            if (!put(text.substr(from, name - from)) || !put(renamed)) return false;
            from = name + length;
        }
        // At least one past the match, so an id or "#" left as it is will not be found again.
        at = std::max(name + length, next + 1);
    }
    // A replaced tag or renamed id that began before safe may end past it; from is then beyond
    // safe, and the kept tail starts there.
    const std::size_t end = std::max(from, safe);
    if (!put(text.substr(from, end - from))) return false;
    waiting_.erase(0, end);
    return true;
}

bool DocumentSink::put(std::string_view piece) {
    // After a failed write, result_ keeps that failure, and every later put writes nothing and
    // returns false.
    if (result_ && !piece.empty()) result_ = write_all(fd_, piece);
    return static_cast<bool>(result_);
}

cairo_status_t write_document_bytes(void* sink, const unsigned char* data, unsigned int length) {
    return static_cast<DocumentSink*>(sink)->write(data, length) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

}  // namespace dozaru
