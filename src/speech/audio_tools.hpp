#pragma once
// Tools that make a new WAV file in the vault's "Attachments" folder from an audio or video
// file: noise removal, vocal separation and filler-word removal.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace harlum {

class App;

struct CutSpan {
    double start = 0;
    double end = 0;
};

struct CutLengths {
    double before = 0;
    double after = 0;
};

// The cleaned file's path.
Result<std::filesystem::path> denoise_file(App& app, const std::filesystem::path& path);
// {vocals, accompaniment}: both paths.
Result<Json> separate_vocals_file(App& app, const std::filesystem::path& path);
Result<Json> remove_filler_words(App& app, const std::filesystem::path& path, const std::string& engine,
                                 const std::optional<std::string>& locale);

// The spans of the transcript's segments that are one filler word alone, padded by 40 ms.
std::vector<CutSpan> filler_spans(const Json& segments);
// Writes the input without the spans as 16-bit PCM, fading in over 8 ms after every cut.
Result<CutLengths> cut_filler_spans(const std::filesystem::path& input, const std::vector<CutSpan>& spans,
                                    const std::filesystem::path& output);

}  // namespace harlum
