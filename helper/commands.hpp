#pragma once
// The subcommands and the dispatch from the command line to them.
#include "frame.hpp"

namespace trellick {

// Hands the argument list (argv, as main received it) to the part that runs its subcommand; fails
// with an error line when there is none or it cannot be started.
[[noreturn]] void run_command_line(char** argv);

// Each subcommand reads its own operands and options and either returns its answer object or
// ends the process through fail_with_code.
Json cmd_caps();
Json cmd_stt();
Json cmd_voices();
Json cmd_tts();
Json cmd_tts_speak();
Json cmd_extract_audio();
Json cmd_record_system_audio();
Json cmd_convert_media();
Json cmd_embed();
Json cmd_add_reminder();
Json cmd_add_event();
void cmd_llm();
void cmd_live_captions();
void cmd_record_screen();
Json cmd_pdf_text();
Json cmd_pdf_render();
void cmd_pdf_words();
Json cmd_text_to_pdf();
Json cmd_pdf_merge();
Json cmd_pdf_split();
Json cmd_pdf_pages();
Json cmd_pdf_compress();
Json cmd_pdf_sign();
Json cmd_pdf_protect();
Json cmd_pdf_ocr();
Json cmd_convert_image();
Json cmd_images_to_pdf();
Json cmd_pdf_to_images();
Json cmd_ocr();
Json cmd_remove_bg();
Json cmd_file_info();
Json cmd_thumbnail();
Json cmd_html_markdown();
Json cmd_office_markdown();

// How many voices espeak-ng lists, counted without loading it (helper/voice_count.cpp).
int voice_count();
// The locales the speech recogniser can serve ("en-US"); empty when its model is missing.
std::vector<std::string> recogniser_locales();
bool recogniser_supports(const std::string& locale);

}  // namespace trellick
