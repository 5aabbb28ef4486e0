#pragma once
// The two schemes of the web context: harlum://app/ serves the embedded page, harlum-file://
// serves the user's files within the local-file scope.
//
// Audio and video elements cannot play harlum-file:// URLs: WebKit's GStreamer media player
// accepts only the protocols it knows (http, https, blob, ...) and refuses others before any
// request reaches this handler; GStreamer would also need a source element for the scheme. The
// page fetches such files and plays them from blob URLs instead.
namespace harlum {

class PageHost;
void register_schemes(PageHost& shell);

}  // namespace harlum
