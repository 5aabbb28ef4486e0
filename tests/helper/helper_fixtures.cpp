#include "helper_fixtures.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/instrumented.hpp"
#include "support/support.hpp"

namespace harlum::test {
using namespace std::chrono_literals;

HelperRun run_trellick(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env) {
    ProcessOptions options;
    options.argv = {(build_dir() / "trellick").string()};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env_set = env;
    HelperRun run;
    // Only a net under the helper's own allowances of processor time, which an instrumented build
    // spends several times slower; on a busy machine that is many times more on the clock.
    const auto limit = wait_limit(5min);
    auto result = Process::run(options, limit);
    if (!result) {
        run.err = result.error().message;
        return run;
    }
    run.exit_code = result->exit_code;
    run.out = result->out;
    run.err = result->err;
    if (result->timed_out) run.err += "\n(stopped by the test after " + std::to_string(limit.count() / 1000) + " seconds)";
    size_t start = 0;
    for (size_t nl; (nl = run.out.find('\n', start)) != std::string::npos; start = nl + 1)
        run.lines.push_back(run.out.substr(start, nl - start));
    if (!run.lines.empty()) run.last = parse_json(run.lines.back()).value_or(Json());
    return run;
}

}  // namespace harlum::test
