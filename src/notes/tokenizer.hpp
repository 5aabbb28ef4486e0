#pragma once
// A reader of "tokenizer.json" files for BERT-style embedding models: added tokens, the BERT
// normaliser and pre-tokeniser, the WordPiece model, the template or BERT post-processor and the
// file's padding. Other section types are refused by name, so a model that needs them fails
// clearly instead of embedding wrong ids.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace harlum::notes {

struct Encoding {
    std::vector<std::int64_t> ids;
    std::vector<std::int64_t> type_ids;
    std::vector<std::int64_t> attention_mask;  // 1 for a real token, 0 for padding
};

class Tokenizer {
public:
    static Result<Tokenizer> from_file(const std::filesystem::path& path);
    static Result<Tokenizer> from_json(std::string_view text);

    Tokenizer(Tokenizer&&) noexcept;
    Tokenizer& operator=(Tokenizer&&) noexcept;
    ~Tokenizer();

    // Longest-first on the right, special tokens included in the limit; 0 turns it off.
    void set_truncation(std::size_t max_length);
    // Encodes one text, with the post-processor's special tokens when `add_special` is true.
    Result<Encoding> encode(std::string_view text, bool add_special = true) const;

    struct Impl;

private:
    explicit Tokenizer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace harlum::notes
