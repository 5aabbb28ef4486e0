#pragma once
// Every subcommand with the helper part that runs it. `trellick` itself is a small front that
// maps only the C library: it hands the command line to the part beside it (trellick-<part>),
// which is linked with just the libraries its own subcommands reach, so that a request for the
// capabilities report or a page merge does not load FFmpeg, poppler, Evolution Data Server and
// the rest of what other subcommands need. The main program reads the names and parts from it
// too, to start the part that runs a subcommand directly.
//
// X(part, name, answer, stream, limits): a subcommand either answers one object (the entry writes
// it) or writes its own lines. `reader` marks a subcommand that reads a file or page it was given:
// its part starts it under the reader's limits (helper/reader_bounds.hpp: processor time, address
// space and the bytes it writes), so that no document makes it run for minutes or take the
// machine's memory. `free` marks work that rightly grows with its input (speech, media,
// recordings, typesetting the user's own text), which the core's waits bound.
// In the order of the usage line.
#define TRELLICK_SUBCOMMANDS(X)                                                      \
    X(caps, "caps", &cmd_caps, nullptr, free)                                    \
    X(pictures, "ocr", &cmd_ocr, nullptr, reader)                                \
    X(voice, "tts", &cmd_tts, nullptr, free)                                     \
    X(voice, "tts-speak", &cmd_tts_speak, nullptr, free)                         \
    X(voice, "voices", &cmd_voices, nullptr, free)                               \
    X(speech, "stt", &cmd_stt, nullptr, free)                                    \
    X(pages, "pdf-text", &cmd_pdf_text, nullptr, reader)                         \
    X(words, "pdf-words", nullptr, &cmd_pdf_words, reader)                       \
    X(pictures, "pdf-ocr", &cmd_pdf_ocr, nullptr, reader)                        \
    X(files, "file-info", &cmd_file_info, nullptr, reader)                       \
    X(files, "thumbnail", &cmd_thumbnail, nullptr, reader)                       \
    X(pages, "pdf-render", &cmd_pdf_render, nullptr, reader)                     \
    X(screen, "record-screen", nullptr, &cmd_record_screen, free)                \
    X(pictures, "remove-bg", &cmd_remove_bg, nullptr, reader)                    \
    X(media, "extract-audio", &cmd_extract_audio, nullptr, free)                 \
    X(speech, "record-system-audio", &cmd_record_system_audio, nullptr, free)    \
    X(speech, "live-captions", nullptr, &cmd_live_captions, free)                \
    X(pictures, "images-to-pdf", &cmd_images_to_pdf, nullptr, reader)            \
    X(pictures, "pdf-to-images", &cmd_pdf_to_images, nullptr, reader)            \
    X(pictures, "convert-image", &cmd_convert_image, nullptr, reader)            \
    X(pages, "text-to-pdf", &cmd_text_to_pdf, nullptr, free)                     \
    X(pdf, "pdf-merge", &cmd_pdf_merge, nullptr, reader)                         \
    X(pdf, "pdf-split", &cmd_pdf_split, nullptr, reader)                         \
    X(pdf, "pdf-pages", &cmd_pdf_pages, nullptr, reader)                         \
    X(pages, "pdf-compress", &cmd_pdf_compress, nullptr, reader)                 \
    X(pages, "pdf-sign", &cmd_pdf_sign, nullptr, reader)                         \
    X(pdf, "pdf-protect", &cmd_pdf_protect, nullptr, reader)                     \
    X(media, "convert-media", &cmd_convert_media, nullptr, free)                 \
    X(calendar, "add-reminder", &cmd_add_reminder, nullptr, free)                \
    X(calendar, "add-event", &cmd_add_event, nullptr, free)                      \
    X(caps, "embed", &cmd_embed, nullptr, free)                                  \
    X(caps, "llm", nullptr, &cmd_llm, free)                                      \
    X(html, "html-markdown", &cmd_html_markdown, nullptr, reader)                \
    X(office, "office-markdown", &cmd_office_markdown, nullptr, reader)
