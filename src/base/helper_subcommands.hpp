#pragma once
// Every subcommand with the helper part that runs it. `trellick` itself is a small front that
// maps only the C library: it hands the command line to the part beside it (trellick-<part>),
// which is linked with just the libraries its own subcommands reach, so that a request for the
// capabilities report or a page merge does not load FFmpeg, poppler, Evolution Data Server and
// the rest of what other subcommands need. The main program reads the names and parts from it
// too, to start the part that runs a subcommand directly.
//
// X(part, name, answer, stream): a subcommand either answers one object (the entry writes it) or
// writes its own lines. In the order of the usage line.
#define TRELLICK_SUBCOMMANDS(X)                                      \
    X(caps, "caps", &cmd_caps, nullptr)                              \
    X(pictures, "ocr", &cmd_ocr, nullptr)                            \
    X(voice, "tts", &cmd_tts, nullptr)                               \
    X(voice, "tts-speak", &cmd_tts_speak, nullptr)                   \
    X(voice, "voices", &cmd_voices, nullptr)                         \
    X(speech, "stt", &cmd_stt, nullptr)                              \
    X(pages, "pdf-text", &cmd_pdf_text, nullptr)                     \
    X(words, "pdf-words", nullptr, &cmd_pdf_words)                   \
    X(pictures, "pdf-ocr", &cmd_pdf_ocr, nullptr)                    \
    X(files, "file-info", &cmd_file_info, nullptr)                   \
    X(files, "thumbnail", &cmd_thumbnail, nullptr)                   \
    X(pages, "pdf-render", &cmd_pdf_render, nullptr)                 \
    X(screen, "record-screen", nullptr, &cmd_record_screen)          \
    X(pictures, "remove-bg", &cmd_remove_bg, nullptr)                \
    X(media, "extract-audio", &cmd_extract_audio, nullptr)           \
    X(speech, "record-system-audio", &cmd_record_system_audio, nullptr) \
    X(speech, "live-captions", nullptr, &cmd_live_captions)          \
    X(pictures, "images-to-pdf", &cmd_images_to_pdf, nullptr)        \
    X(pictures, "pdf-to-images", &cmd_pdf_to_images, nullptr)        \
    X(pictures, "convert-image", &cmd_convert_image, nullptr)        \
    X(pages, "text-to-pdf", &cmd_text_to_pdf, nullptr)               \
    X(pdf, "pdf-merge", &cmd_pdf_merge, nullptr)                     \
    X(pdf, "pdf-split", &cmd_pdf_split, nullptr)                     \
    X(pdf, "pdf-pages", &cmd_pdf_pages, nullptr)                     \
    X(pages, "pdf-compress", &cmd_pdf_compress, nullptr)               \
    X(pages, "pdf-sign", &cmd_pdf_sign, nullptr)                       \
    X(pdf, "pdf-protect", &cmd_pdf_protect, nullptr)                 \
    X(media, "convert-media", &cmd_convert_media, nullptr)           \
    X(calendar, "add-reminder", &cmd_add_reminder, nullptr)          \
    X(calendar, "add-event", &cmd_add_event, nullptr)                \
    X(caps, "embed", &cmd_embed, nullptr)                            \
    X(caps, "llm", nullptr, &cmd_llm)                                \
    X(html, "html-markdown", &cmd_html_markdown, nullptr)
