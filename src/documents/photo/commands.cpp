// The page commands of the photo tools, the upscale route of the local HTTP interface and the
// cut-out automation action. Each command body runs as an async task on the blocking pool.
#include "app/api_route.hpp"
#include "app/command.hpp"
#include "documents/photo/tools.hpp"

namespace harlum::photo {
namespace {

ApiReply upscale_route(App&, const Json& body) {
    auto image = api_string(body, "image");
    if (!image || image->empty()) return api_error_reply(400, "needs 'image'");
    auto result = upscale_photo(*image);
    if (!result) return api_error_reply(422, result.error().message);
    return api_json_reply(*result);
}

}  // namespace

HARLUM_MODULE(photo_tools) {
    reg.command(make_command("photo_upscale", Mode::Async, {"image"},
                             [](App&, std::string image) -> Result<Json> { return upscale_photo(image); }));
    reg.command(make_command("photo_depth", Mode::Async, {"image"}, [](App&, std::string image) -> Result<Json> {
        return TRY(render_depth_map(image)).string();
    }));
    reg.command(make_command("photo_blur", Mode::Async, {"image", "x", "y", "strength"},
                             [](App&, std::string image, float x, float y, float strength) -> Result<Json> {
                                 return TRY(portrait_blur(image, x, y, strength)).string();
                             }));
    reg.command(make_command("photo_erase", Mode::Async, {"image", "mask"}, [](App&, std::string image, std::string mask) -> Result<Json> {
        return TRY(erase_with_mask(image, mask)).string();
    }));
    reg.command(make_command("photo_select", Mode::Async, {"image", "points", "labels"},
                             [](App&, std::string image, std::vector<Point> points, std::vector<std::int64_t> labels) -> Result<Json> {
                                 return segment_at_points(image, points, labels);
                             }));
    reg.api_route({.method = "POST", .path = "/harlum/upscale", .listed = 15, .handler = &upscale_route});
    // Rules may name it (the page offers it where subjects can be lifted); here it cannot run.
    reg.unavailable_automation_action("cutout", "subject cut-outs");
}

}  // namespace harlum::photo
