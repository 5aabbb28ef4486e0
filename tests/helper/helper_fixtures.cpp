#include "helper_fixtures.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/support.hpp"

namespace harlum::test {
using namespace std::chrono_literals;

HelperRun run_trellick(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env) {
    ProcessOptions options;
    options.argv = {(build_dir() / "trellick").string()};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env_set = env;
    HelperRun run;
    auto result = Process::run(options, std::chrono::minutes(5));
    if (!result) {
        run.err = result.error().message;
        return run;
    }
    run.exit_code = result->exit_code;
    run.out = result->out;
    run.err = result->err;
    size_t start = 0;
    for (size_t nl; (nl = run.out.find('\n', start)) != std::string::npos; start = nl + 1)
        run.lines.push_back(run.out.substr(start, nl - start));
    if (!run.lines.empty()) run.last = parse_json(run.lines.back()).value_or(Json());
    return run;
}

std::filesystem::path make_speech(const std::filesystem::path& dir, const std::string& name, const std::string& text) {
    auto raw = dir / (name + "-raw.wav");
    auto out = dir / (name + ".wav");
    auto flite = run_program({"flite", "-voice", "slt", "-t", text, "-o", raw.string()});
    EXPECT_EQ(flite.exit_code, 0) << flite.err;
    auto sox = run_program({"sox", raw.string(), "-r", "16000", "-c", "1", "-b", "16", out.string()});
    EXPECT_EQ(sox.exit_code, 0) << sox.err;
    return out;
}

void run_ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ffmpeg", "-loglevel", "error", "-nostdin", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = run_program(argv);
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

PulseDaemon::PulseDaemon(const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(dir_ / "home");
    ProcessOptions options;
    options.argv = {"pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--disable-shm=yes", "--use-pid-file=no",
                    "-L", "module-native-protocol-unix socket=" + (dir_ / "native").string() + " auth-anonymous=1",
                    "-L", "module-null-sink sink_name=out", "--log-target=stderr"};
    options.env_set = {{"XDG_RUNTIME_DIR", dir_.string()}, {"HOME", (dir_ / "home").string()}};
    options.capture_stdout = false;
    options.capture_stderr = false;
    auto spawned = Process::spawn(options);
    if (!spawned) return;
    process_ = *spawned;
    for (int i = 0; i < 100 && !ready_; ++i) {
        std::this_thread::sleep_for(100ms);
        ready_ = std::filesystem::exists(dir_ / "native");
    }
}

PulseDaemon::~PulseDaemon() {
    if (!process_) return;
    process_->kill(15);
    if (!process_->wait(5s)) process_->kill(9);
    process_->wait(5s);
}

}  // namespace harlum::test
