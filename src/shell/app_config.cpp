/*
 * Fills in the main window's description on a short-lived thread and returns the finished
 * configuration.
 */
#include "shell/app_config.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

namespace harlum {

namespace {

// Writes straight into the caller's AppConfig; fields not set here keep their defaults.
void* build(void* out) {
    auto* config = static_cast<AppConfig*>(out);
    config->main_window = WindowSpec{
        .label = "main",
        .title = "Harlum",
        .url = "index.html",
        .width = 1320,
        .height = 840,
        .min_width = 880,
        .min_height = 620,
    };
    return nullptr;
}

}  // namespace

AppConfig build_app_config() {
    AppConfig config;
    pthread_attr_t attr;
    pthread_t thread;
    // 8u << 20 is 8,388,608 bytes.
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, 8u << 20) != 0 ||
        pthread_create(&thread, &attr, build, &config) != 0) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::abort();
    }
    pthread_attr_destroy(&attr);
    // The thread writes to this function's local config, so the join must come before the return.
    pthread_join(thread, nullptr);
    return config;
}

}  // namespace harlum
