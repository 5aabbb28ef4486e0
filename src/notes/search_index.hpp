#pragma once
// The notes index as searches need it, kept by the application between searches and read again
// only when index.json has changed. Vectors lie in large blocks of floats and texts in large
// blocks of characters, so a large index costs about what its numbers and texts take.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "notes/index.hpp"

namespace harlum {
class App;
}

namespace harlum::notes {

class SearchIndex {
public:
    std::string backend;

    void add(const Chunk& chunk);
    std::size_t size() const { return entries_.size(); }
    std::span<const float> vec(std::size_t i) const { return {entries_[i].vec, entries_[i].dim}; }
    std::string_view rel(std::size_t i) const { return files_[entries_[i].file].rel; }
    std::string_view title(std::size_t i) const { return files_[entries_[i].file].title; }
    std::string_view text(std::size_t i) const { return {entries_[i].text, entries_[i].text_size}; }
    // Bytes held, for the figures.
    std::size_t bytes() const;

private:
    template <class T>
    struct Blocks {
        std::vector<std::vector<T>> blocks;
        const T* add(const T* data, std::size_t n);
    };
    struct File {
        std::string rel, title;
    };
    struct Entry {
        const float* vec;
        const char* text;
        std::uint32_t dim;
        std::uint32_t file;
        std::size_t text_size;
    };
    std::vector<File> files_;  // the chunks of one file follow each other and share one
    std::vector<Entry> entries_;
    Blocks<float> floats_;
    Blocks<char> chars_;
};

// The index as index.json holds it now: read when it changed since the last call (or never was
// read), else the one read before. An empty index when there is no file; a sentence saying why
// when the file cannot be read.
Result<std::shared_ptr<const SearchIndex>> current_search_index(App& app);

}  // namespace harlum::notes
