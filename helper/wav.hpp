#pragma once
// The head of a 16-bit mono PCM WAV file, and how much sound it can describe: its sizes are
// 32-bit, so a longer recording would wrap them and players would read a short or broken file.
#include <cstdint>
#include <string>

namespace trellick {

// The most sample bytes a WAV file can hold: the RIFF size counts them plus 36 bytes of head.
inline constexpr std::uint64_t kMaxWavDataBytes = 0xFFFFFFFFull - 36;

// Whether `more` bytes still fit after `written`.
constexpr bool wav_can_take(std::uint64_t written, std::uint64_t more) {
    return written <= kMaxWavDataBytes && more <= kMaxWavDataBytes - written;
}

inline void put_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The 44-byte head; `data_bytes` at most kMaxWavDataBytes.
inline std::string wav_header(std::uint32_t data_bytes, int rate) {
    std::string header;
    header += "RIFF";
    put_le(header, 36 + data_bytes, 4);
    header += "WAVEfmt ";
    put_le(header, 16, 4);
    put_le(header, 1, 2);  // PCM
    put_le(header, 1, 2);  // mono
    put_le(header, static_cast<std::uint32_t>(rate), 4);
    put_le(header, static_cast<std::uint32_t>(rate * 2), 4);
    put_le(header, 2, 2);
    put_le(header, 16, 2);
    header += "data";
    put_le(header, data_bytes, 4);
    return header;
}

}  // namespace trellick
