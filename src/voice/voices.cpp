/*
 * Keeps each enrolled voice as one WAV file in the vault, with the file's stem as the voice's name
 * and no index beside it, so the folder itself is the shared state. Enrolling cleans the name,
 * decodes the sample, cuts it and puts it in place of a voice of the same name; listing walks the
 * folder and reads each WAV again for its length. Both make the folder when it is missing, while
 * deleting leaves it unmade. The commands at the end pass these functions on as JSON.
 */
#include "voice/voices.hpp"

#include <algorithm>
#include <charconv>

#include "app/command.hpp"
#include "app/registry.hpp"
#include "app/vault.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "media/wav.hpp"
#include "speech/audio.hpp"

namespace harlum {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kRate = 16000;
constexpr double kLongestSample = 20;

// Samples of all channels are counted together, so the count is divided by the channels first:
// 32000 samples in one channel at 16000 Hz give 2 seconds. A file that can't be read gives 0, and
// a rate of 0 is taken as 1 to keep the division defined.
float wav_seconds(const fs::path& path) {
    WavInfo info;
    auto samples = read_wav_pcm16(path, info);
    if (!samples || info.channels < 1) return 0;
    double rate = std::max<std::uint32_t>(info.sample_rate, 1);
    return static_cast<float>(static_cast<double>(samples->size() / static_cast<size_t>(info.channels)) / rate);
}

Result<fs::path> ensure_voices_dir() {
    auto dir = TRY(enrolled_voices_dir());
    TRY_VOID(harlum::create_folder(dir));
    return dir;
}

// A 32-bit value written as its own shortest form (20.5, not 20.5000000001).
double as_written(float value) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    // Widening 0.1f alone would give 0.10000000149; printing the float as "0.1" and reading that
    // as a double gives 0.1. The widened value stays if printing fails.
    double out = value;
    if (ec == std::errc()) std::from_chars(buf, end, out);
    return out;
}

}  // namespace

Json EnrolledVoice::to_json() const { return Json{{"name", name}, {"path", path}, {"seconds", as_written(seconds)}}; }

Result<fs::path> enrolled_voices_dir() { return TRY(harlum::vault_root()) / ".harlum" / "voices"; }

std::string clean_voice_name(std::string_view name) {
    std::string valid = to_valid_utf8(name);
    std::string kept;
    size_t i = 0;
    while (i < valid.size()) {
        // The character's own bytes are copied from its start to where decoding stopped, so
        // letters of several bytes stay whole. "Dr. O'Neil" becomes "Dr ONeil"; dropping dots and
        // slashes also keeps the name a single file name.
        size_t at = i;
        char32_t c = text::next_code_point(valid, i);
        if (text::is_alphanumeric(c) || c == ' ' || c == '-' || c == '_') kept.append(valid, at, i - at);
    }
    return std::string(text::trim(kept));
}

Result<std::vector<EnrolledVoice>> list_enrolled_voices() {
    auto dir = TRY(ensure_voices_dir());
    std::vector<EnrolledVoice> voices;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return fail(files::errno_text(ec.value()));
    // An error during the walk ends it, and the voices found so far are still returned; only a
    // folder that can't be opened fails the call.
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const auto& path = it->path();
        // A voice that leads out of the vault is not one of the vault's.
        if (path.extension() != ".wav" || !reach_in_vault(path)) continue;
        voices.push_back({harlum::path_text(path.stem()), harlum::path_text(path), wav_seconds(path)});
    }
    std::stable_sort(voices.begin(), voices.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return voices;
}

// A listing that fails counts as no voices.
bool has_enrolled_voices() {
    auto voices = list_enrolled_voices();
    return voices && !voices->empty();
}

Result<EnrolledVoice> enroll_voice(App& app, std::string_view name, const fs::path& sample) {
    auto clean = clean_voice_name(name);
    if (clean.empty()) return fail("give the voice a name");
    auto decoded = TRY(decode_to_wav(app, sample, kRate, 1));
    WavInfo info;
    // The limit is 20 × 16000 = 320000 samples, which is 20 seconds because the decoding asked for
    // one channel.
    auto samples = TRY(read_wav_pcm16(decoded.path(), info, static_cast<size_t>(kLongestSample * kRate)));
    auto dir = TRY(ensure_voices_dir());
    // Replaces the voice stored before only when whole, in the folder the vault walk holds: a
    // failure keeps the old one, and a folder or file linked out of the vault is refused.
    auto target = dir / (clean + ".wav");
    TRY_VOID(fill_vault_file(target, [&](const std::string& path) {
        return write_wav_pcm16(path, info.channels, info.sample_rate, samples);
    }));
    return EnrolledVoice{clean, harlum::path_text(target), wav_seconds(target)};
}

Result<void> delete_voice(std::string_view name) {
    if (name.find('/') != std::string_view::npos || name == "." || name == "..") return {};
    // The name is used as the list shows it, not cleaned: a file "Dr. May.wav" put there by hand
    // would otherwise be looked for as "Dr May.wav".
    auto target = TRY(enrolled_voices_dir()) / (std::string(name) + ".wav");
    // A voices folder that was never made holds nothing to delete.
    if (auto removed = remove_vault_file(target); !removed && !removed.error().is(ErrorKind::not_found))
        return std::unexpected(removed.error());
    return {};
}

HARLUM_MODULE(voices) {
    reg.command(make_command("voice_enroll", Mode::Async, {"name", "path"}, [](App& app, std::string name, std::string path) -> Result<Json> {
        return TRY(enroll_voice(app, name, path)).to_json();
    }));
    reg.command(make_command("voices_list", Mode::Sync, {}, [](App&) -> Result<Json> {
        auto voices = TRY(list_enrolled_voices());
        // Starting from an array makes an empty folder answer [] rather than null.
        Json out = Json::array();
        for (const auto& v : voices) out.push_back(v.to_json());
        return out;
    }));
    reg.command(make_command("voice_delete", Mode::Sync, {"name"}, [](App&, std::string name) -> Result<void> { return delete_voice(name); }));
}

}  // namespace harlum
