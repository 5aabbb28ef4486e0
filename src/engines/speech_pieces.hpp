#pragma once
// Long recordings are cut at quiet points into pieces a speech model can take at once.
#include <cstddef>
#include <filesystem>
#include <vector>

namespace harlum {

struct AudioPiece {
    std::filesystem::path path;  // a piece file, or the input itself when it is not cut
    double start = 0;            // seconds from the beginning of the input
    double duration = 0;         // seconds
};

// Cut points in 20 ms frames, from 0 to the number of frames: each cut lies in the middle of
// the quietest 200 ms window of the second half of the target length.
std::vector<size_t> quiet_cut_points(const std::vector<double>& frame_energy, double piece_seconds);

// Cuts the WAV file into mono 16-bit piece files in the scratch folder when it is longer than
// `piece_seconds` + 0.5 s. An unreadable input, or a piece that cannot be written, gives the
// whole input as one piece of duration 0.
std::vector<AudioPiece> cut_into_pieces(const std::filesystem::path& wav, double piece_seconds);

}  // namespace harlum
