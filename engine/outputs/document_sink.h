// Where cairo's vector documents (PDF, SVG) go on their way to a file.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "outputs/output_file.h"

namespace dozaru {

// Writes a document as cairo streams it into fd. An SVG is mended on the
// way:
// - its images marked to be shown without smoothing as a viewer stretches
//   them to their physical aspect or zooms in (SVG 1.1's own attribute);
// - the ids cairo numbers from counters shared by the whole process
//   ("surface138", "image141") numbered from 1 within the document, so that
//   a figure's bytes do not depend on what else the run drew, or in which
//   order its threads drew it.
// The end of each piece waits for the next, in case a tag or an id is cut
// between two, and the document's end waits for the text put before it.
class DocumentSink {
public:
    DocumentSink(int fd, bool svg) : fd_(fd), svg_(svg) {}

    bool write(const void* data, std::size_t length);
    // Writes what waits, with before_end put before an SVG's closing tag.
    bool finish(std::string_view before_end = {});
    const WriteResult& result() const { return result_; }

private:
    // Writes what waits before safe, mended, and keeps the rest.
    bool pass_on(std::size_t safe);
    bool put(std::string_view piece);
    // The document's own name for the id that starts at name in text, and
    // its length there; none for text that is no such id.
    std::size_t renumber(std::string_view text, std::size_t name, std::string& renamed);

    int fd_;
    bool svg_;
    std::string waiting_;
    std::map<std::string, std::string, std::less<>> names_;
    std::map<std::string, int, std::less<>> counts_;
    WriteResult result_;
};

// cairo's write function for a DocumentSink.
cairo_status_t write_document_bytes(void* sink, const unsigned char* data, unsigned int length);

}  // namespace dozaru
