/*
 * Only a strictly larger count takes the lead: {3, 5, 5, 0} gives 1.
 */
#include "base/reading_direction.hpp"

namespace harlum::text {

int main_turn(const LettersByTurn& letters) {
    int most = 0;
    for (int q = 1; q < 4; ++q)
        if (letters[static_cast<std::size_t>(q)] > letters[static_cast<std::size_t>(most)]) most = q;
    return most;
}

}  // namespace harlum::text
