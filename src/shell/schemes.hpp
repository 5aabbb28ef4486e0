#pragma once
// The two schemes of the web context: harlum://app/ serves the embedded page, harlum-file://
// serves the user's files within the local-file scope.
//
// Audio and video elements cannot play harlum-file:// URLs: WebKit's GStreamer media player
// accepts only the protocols it knows (http, https, blob, ...) and refuses others before any
// request reaches this handler. The page's players stream vault files from the media stream of
// app/media_stream.hpp instead, and the page's content policy lets media come from there alone.
#include <string>

namespace harlum {

class PageHost;
void register_schemes(PageHost& shell);
// The page's content policy for the stream at `media_base` ("" when there is none).
std::string media_policy(const std::string& media_base);

}  // namespace harlum
