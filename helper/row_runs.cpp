#include "row_runs.hpp"

#include <algorithm>

namespace trellick {
namespace {

// A word keeps at least this share of its run in making room beside it.
constexpr double kKeptRun = 0.6;

}  // namespace

void keep_words_apart(std::vector<RowRun>& row, double least_gap) {
    for (size_t k = 0; k + 1 < row.size(); ++k) {
        RowRun &first = row[k], &second = row[k + 1];
        if (!first.along || !second.along) continue;
        if (second.left <= first.left || second.left - first.right >= least_gap) continue;
        const double middle = (first.right + second.left) / 2;
        const double right = std::max(first.left + kKeptRun * (first.right - first.left), std::min(first.right, middle - least_gap / 2));
        const double left = std::min(second.right - kKeptRun * (second.right - second.left), std::max(second.left, middle + least_gap / 2));
        if (left - right >= least_gap / 2) {
            first.right = right, second.left = left;
            continue;
        }
        // The one box reaches over most of the other ("struct_name_" boxed over the "struct" after
        // it): neither keeps its own run, and both are set in turn within what they span together.
        const double end = std::max(first.right, second.right);
        const double room = std::max(0.0, end - first.left - least_gap);
        const double before = std::max(first.characters, 1), after = std::max(second.characters, 1);
        const double share = before / (before + after);
        first.right = first.left + room * share;
        second.left = first.right + least_gap;
        second.right = std::max(end, second.left);
    }
}

}  // namespace trellick
