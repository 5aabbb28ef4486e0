#pragma once
// A voice pack for tests. sherpa-onnx-offline-tts cannot be had here, so the pack's program is a
// stand-in (a shell script): it appends its arguments to runs.txt (one run per block, ended by
// a line "."), refuses an unknown "--" option before "--" as the real option parser does, and
// speaks the text with espeak-ng into --output-filename. A text holding "FAIL" ends with
// "error: model missing" (status 1); one holding "SLOW" first waits 1.5 s. Only the first 300
// bytes are spoken, so that long texts stay quick to test.
#include <sys/stat.h>

#include <sstream>

#include "engines/packs.hpp"
#include "support/support.hpp"

namespace harlum::test {

inline constexpr const char* kTtsStandIn = R"SH(#!/bin/sh
here=$(dirname "$0")
for a in "$@"; do printf '%s\n' "$a" >> "$here/runs.txt"; done
echo . >> "$here/runs.txt"
out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --) shift; break;;
    --output-filename=*) out="${1#--output-filename=}";;
    --vits-model=*|--vits-tokens=*|--reference-audio=*|--sid=*|--speed=*) ;;
    *) echo "error: unknown option $1" >&2; exit 2;;
  esac
  shift
done
text="$1"
case "$text" in *FAIL*) echo "loading" >&2; echo "error: model missing" >&2; exit 1;; esac
case "$text" in *SLOW*) sleep 1.5;; esac
exec espeak-ng -w "$out" -- "$(printf '%.300s' "$text")"
)SH";

class VoicePackFixture {
public:
    explicit VoicePackFixture(TempHome& home) {
        bin_ = pack_dir("engine.sherpa") / "sherpa-onnx" / "bin";
        fs::create_directories(bin_);
        write_text(bin_ / "sherpa-onnx-offline-tts", kTtsStandIn);
        ::chmod((bin_ / "sherpa-onnx-offline-tts").c_str(), 0755);
        (void)write_install_marker(pack_dir("engine.sherpa"));
        fs::create_directories(pack_dir("model.fx-voice") / "content");
        write_text(pack_dir("model.fx-voice") / "content" / "model.onnx", "model");
        (void)write_install_marker(pack_dir("model.fx-voice"));
        auto pack = [](const std::string& id, const std::string& label, std::vector<std::string> args) {
            return Json{{"id", id}, {"kind", "model"}, {"label", label}, {"description", "fixture"}, {"capabilities", {"tts"}},
                        {"size_mb", 1}, {"url", "http://127.0.0.1:9/none"}, {"engine", "engine.sherpa"}, {"args", args}};
        };
        Json packs = Json::array();
        packs.push_back({{"id", "engine.sherpa"}, {"kind", "engine"}, {"label", "Speech engine"},
                         {"description", "fixture"}, {"size_mb", 1}, {"url", "http://127.0.0.1:9/none"}});
        packs.push_back(pack("model.fx-voice", "Fixture voice", {"--vits-model={dir}/model.onnx", "--reference-audio=/old.wav"}));
        packs.push_back(pack("model.fx-absent", "Absent voice", {"--vits-model={dir}/model.onnx"}));
        auto catalogue = home / "catalogue.json";
        write_text(catalogue, dump(Json{{"version", 2}, {"packs", packs}}));
        home.env().set("HARLUM_TEST_CATALOGUE", catalogue.string());
    }
    // The argument lists of every run so far.
    std::vector<std::vector<std::string>> runs() const {
        std::vector<std::vector<std::string>> out(1);
        std::error_code ec;
        if (!fs::exists(bin_ / "runs.txt", ec)) return {};
        std::istringstream in(read_text(bin_ / "runs.txt"));
        for (std::string line; std::getline(in, line);) {
            if (line == ".") out.emplace_back();
            else out.back().push_back(line);
        }
        out.pop_back();
        return out;
    }
    fs::path content() const { return pack_content_dir("model.fx-voice"); }

private:
    fs::path bin_;
};

}  // namespace harlum::test
