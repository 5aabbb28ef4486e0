#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12, as root.
# Idempotent: a second run only checks and returns quickly.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cache=${HARLUM_SETUP_CACHE:-/var/cache/harlum-setup}
. "$here/scripts/setup_lib.sh"
# Another clone's setup may be working in the same cache: one at a time.
setup_lock "$cache"

packages=(
  cmake pkg-config g++ make ccache locales-all libgtest-dev libgmock-dev hyperfine time wrk lld
  xvfb xauth xdotool xclip x11-utils xterm openbox dbus-daemon dbus-x11 at-spi2-core dunst imagemagick webkit2gtk-driver xcompmgr
  libwebkit2gtk-4.1-dev libgtk-3-dev libayatana-appindicator3-dev libnotify-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav gstreamer1.0-pulseaudio fonts-noto-core fonts-noto-cjk sound-theme-freedesktop
  libx11-dev libxext-dev libxtst-dev libxfixes-dev libxrandr-dev
  libasio-dev libboost-dev libcpp-httplib-dev libcurl4-openssl-dev libssl-dev ca-certificates curl
  nlohmann-json3-dev libspdlog-dev libfmt-dev libbrotli-dev libarchive-dev libicu-dev
  libpoppler-cpp-dev libpoppler-glib-dev libpoppler-private-dev poppler-utils libcairo2-dev libpango1.0-dev libqpdf-dev qpdf libpodofo-dev libpodofo-utils
  libvips-dev libheif-dev libwebp-dev libjpeg-dev libtiff-dev libpng-dev
  libavcodec-dev libavformat-dev libavfilter-dev libavdevice-dev libswresample-dev libswscale-dev libavutil-dev ffmpeg
  libtesseract-dev libleptonica-dev tesseract-ocr tesseract-ocr-eng fonts-urw-base35
  tesseract-ocr-deu tesseract-ocr-fra tesseract-ocr-spa tesseract-ocr-ita tesseract-ocr-por tesseract-ocr-nld
  tesseract-ocr-pol tesseract-ocr-rus tesseract-ocr-jpn tesseract-ocr-chi-sim tesseract-ocr-kor
  libespeak-ng-dev espeak-ng libpocketsphinx-dev libsphinxbase-dev pocketsphinx pocketsphinx-en-us flite
  libpulse-dev libsndfile1-dev sox pulseaudio pulseaudio-utils libasound2-plugins
  libzip-dev zlib1g-dev libexpat1-dev libpugixml-dev libgumbo-dev libyaml-dev python3-yaml libical-dev libmagic-dev libexif-dev todoman libecal2.0-dev evolution-data-server
  libonnx-testdata python3-onnx python3-numpy python3-docx python3-openpyxl python3-gi python3-gi-cairo gir1.2-gtk-3.0 maim bzip2 xz-utils git nodejs npm
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node and npm may come from outside Debian on this machine; keep whichever works.
if command -v node >/dev/null && command -v npm >/dev/null; then
  tmp=(); for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || tmp+=("$p"); done
  missing=("${tmp[@]+"${tmp[@]}"}")
fi
if ((${#missing[@]})); then
  echo "setup: installing ${#missing[@]} packages" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -o DPkg::Lock::Timeout=600 -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The ONNX Runtime C header comes from Debian's trixie package, unpacked only.
ort_inc="$cache/onnxruntime/include"
if [ ! -s "$ort_inc/onnxruntime_c_api.h" ]; then
  echo "setup: fetching the ONNX Runtime header" >&2
  work="$cache/trixie-apt"; mkdir -p "$work/lists/partial" "$work/archives/partial"
  cat > "$work/sources.list" <<SRC
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian trixie main
SRC
  opts=(-o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts=/dev/null
        -o Dir::State::Lists="$work/lists" -o Dir::Cache::Archives="$work/archives"
        -o Dir::State::Status=/dev/null -o APT::Architecture=amd64)
  apt-get "${opts[@]}" update -qq
  (cd "$work" && apt-get "${opts[@]}" download libonnxruntime-dev >/dev/null)
  deb=$(ls "$work"/libonnxruntime-dev_*.deb | head -n1)
  rm -rf "$work/x"; mkdir -p "$work/x"; dpkg-deb -x "$deb" "$work/x"
  hdr=$(dirname "$(find "$work/x" -name onnxruntime_c_api.h | head -n1)")
  install_tree "$hdr" "$ort_inc"
fi

# The real ONNX Runtime library for tests, from the npm package (install scripts not run).
ort_lib="$cache/onnxruntime/lib/libonnxruntime.so.1"
if [ ! -s "$ort_lib" ]; then
  echo "setup: fetching the ONNX Runtime library" >&2
  work="$cache/ort-npm"; rm -rf "$work"; mkdir -p "$work"
  (cd "$work" && npm pack --silent onnxruntime-node@1.21.0 >/dev/null && tar xzf onnxruntime-node-*.tgz)
  so=$(find "$work/package" -path '*linux/x64*' -name 'libonnxruntime.so.1*' | head -n1)
  [ -n "$so" ] || { echo "setup: the ONNX Runtime package holds no library" >&2; exit 1; }
  install_file "$so" "$ort_lib" 0644
fi

ln -sfn "$cache" "$here/.setup-cache" 2>/dev/null || true
for f in "$here"/scripts/setup.d/*.sh; do [ -e "$f" ] && bash "$f" "$cache"; done
exit 0
