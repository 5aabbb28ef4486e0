#pragma once
// Office packages for the readers: ZIP archives made in memory with libzip from hand-written
// parts, and realistic files made by python3-docx and python3-openpyxl.
#include <zip.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/support.hpp"

namespace harlum::test {

using Entries = std::vector<std::pair<std::string, std::string>>;

// The entries, deflated, as the bytes of one archive.
inline std::string zip_of(const Entries& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(memory, ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("zip_open_from_source failed");
    zip_source_keep(memory);
    for (const auto& [name, content] : entries) {
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        if (zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error("zip_file_add failed");
    }
    if (zip_close(archive) < 0) throw std::runtime_error("zip_close failed");
    zip_stat_t st;
    zip_stat_init(&st);
    zip_source_stat(memory, &st);
    std::string bytes(st.size, '\0');
    zip_source_open(memory);
    zip_source_read(memory, bytes.data(), bytes.size());
    zip_source_close(memory);
    zip_source_free(memory);
    return bytes;
}

inline constexpr const char* kWordNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// A Word package whose body holds `body` (paragraphs and tables written with the w: prefix).
inline std::string docx_of(const std::string& body) {
    return zip_of({{"word/document.xml", std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"") +
                                             kWordNs + "\"><w:body>" + body + "</w:body></w:document>"}});
}

// One paragraph: an optional style, numbering, and the text in one run.
inline std::string paragraph(const std::string& text, const std::string& style = "", bool numbered = false) {
    std::string p = "<w:p>";
    if (!style.empty() || numbered) {
        p += "<w:pPr>";
        if (!style.empty()) p += "<w:pStyle w:val=\"" + style + "\"/>";
        if (numbered) p += "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr>";
        p += "</w:pPr>";
    }
    return p + "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}

// A slide part whose shapes hold these paragraphs.
inline std::string slide_of(const std::vector<std::string>& paragraphs) {
    std::string s = "<p:sld xmlns:p=\"p\" xmlns:a=\"a\"><p:cSld><p:spTree><p:sp><p:txBody>";
    for (const auto& p : paragraphs) s += "<a:p><a:r><a:t>" + p + "</a:t></a:r></a:p>";
    return s + "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

inline std::string shared_strings_of(const std::vector<std::string>& items) {
    std::string s = "<sst xmlns=\"s\">";
    for (const auto& i : items) s += "<si>" + i + "</si>";
    return s + "</sst>";
}

// A sheet part from rows of raw cell XML.
inline std::string sheet_of(const std::vector<std::string>& rows) {
    std::string s = "<worksheet xmlns=\"s\"><sheetData>";
    for (const auto& r : rows) s += "<row>" + r + "</row>";
    return s + "</sheetData></worksheet>";
}

// Runs Debian's python3 on a script; the test fails when it does.
inline void run_python(const std::string& script, const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv{"/usr/bin/python3", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = run_program(argv);
    if (run.exit_code != 0) throw std::runtime_error("python3 failed: " + run.err);
}

}  // namespace harlum::test
