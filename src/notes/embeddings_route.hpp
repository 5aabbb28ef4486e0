#pragma once
// POST /v1/embeddings of the local HTTP interface: texts turned into vectors by the notes
// index's embedder. The rules take the function that embeds, so tests can stand in.
#include <functional>
#include <string>
#include <vector>

#include "app/api_route.hpp"
#include "base/result.hpp"

namespace harlum {

using Embed = std::function<Result<std::vector<std::vector<float>>>(const std::vector<std::string>& texts)>;
// `model` is the embedder the notes index uses, whatever the request names. With
// "encoding_format": "base64" each vector is the base64 of its little-endian float32 bytes (what
// OpenAI clients ask for by default); otherwise a list of numbers.
ApiReply embeddings_reply(const Json& body, const std::string& model, const Embed& embed);

}  // namespace harlum
