#include "documents/progress.hpp"

#include "app/events.hpp"
#include "app/native_helper.hpp"
#include "base/json.hpp"
#include "base/utf8.hpp"

namespace harlum {

void emit_document_progress(App& app, std::string_view task, const std::string& path, std::int64_t done, std::int64_t total) {
    emit_event(app, "document-progress",
               Json{{"task", task}, {"path", to_valid_utf8(path)}, {"done", done}, {"total", total}});
}

Result<Json> run_helper_by_pages(App& app, std::string subcommand, std::vector<std::string> args, std::string_view task,
                                 const std::string& path) {
    std::string name = subcommand;
    auto answer = TRY(run_native_helper_streaming(app, std::move(subcommand), std::move(args), [&](const Json& line) {
        auto it = line.find("progress");
        if (it == line.end() || !it->is_object()) return;
        auto done = it->find("done"), total = it->find("total");
        if (done == it->end() || total == it->end() || !done->is_number_integer() || !total->is_number_integer()) return;
        emit_document_progress(app, task, path, done->get<std::int64_t>(), total->get<std::int64_t>());
    }));
    if (answer.contains("progress")) return fail("trellick " + name + " stopped before it finished");
    return answer;
}

}  // namespace harlum
