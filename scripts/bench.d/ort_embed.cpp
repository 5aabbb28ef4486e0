// Raw ONNX Runtime over pre-tokenised texts, for comparison with Harlum's embeddings: the same
// library, model and session options (all graph optimisations, 4 intra-op threads), one run per
// text. Usage: ort_embed <libonnxruntime.so> <model.onnx> <ids.json: [[id, ...], ...]>
// Prints "<texts> <seconds>".
#include <dlfcn.h>
#include <onnxruntime_c_api.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

// ONNX Runtime hands back a null status on success, so only a failure gets past the first line; it
// prints the library's message and ends the process with 1.
static void check(const OrtApi* api, OrtStatus* s) {
    if (!s) return;
    std::cerr << api->GetErrorMessage(s) << "\n";
    std::exit(1);
}

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    void* lib = dlopen(argv[1], RTLD_NOW);
    if (!lib) return 3;
    // The library is opened by path at run time, so its one C entry point is looked up by name and
    // every later call goes through the table it leads to.
    auto base = reinterpret_cast<const OrtApiBase* (*)()>(dlsym(lib, "OrtGetApiBase"))();
    const OrtApi* api = base->GetApi(17);
    OrtEnv* env;
    check(api, api->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "bench", &env));
    OrtSessionOptions* opts;
    check(api, api->CreateSessionOptions(&opts));
    check(api, api->SetSessionGraphOptimizationLevel(opts, ORT_ENABLE_ALL));
    check(api, api->SetIntraOpNumThreads(opts, 4));
    OrtSession* session;
    check(api, api->CreateSession(env, argv[2], opts, &session));

    // The ids file: one JSON list of lists of integers, read without a JSON library.
    std::ifstream in(argv[3]);
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    std::vector<std::vector<int64_t>> texts;
    std::vector<int64_t> current;
    bool inner = false;
    // Starts at 1 to step over the outer list's bracket, so each further "[" opens one text; the
    // outer "]" finds `inner` false and adds nothing.
    for (size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == '[') inner = true, current.clear();
        else if (c == ']' && inner) inner = false, texts.push_back(current);
        else if (inner && (c == '-' || (c >= '0' && c <= '9'))) {
            size_t used;
            current.push_back(std::stoll(text.substr(i), &used));
            // The loop's own ++i takes the last step: in "[[101, 7]]" the number at 2 uses 3
            // characters, i becomes 4, and the scan goes on at the comma, 5.
            i += used - 1;
        }
    }

    OrtMemoryInfo* mem;
    check(api, api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &mem));
    const char* inputs[] = {"input_ids", "attention_mask", "token_type_ids"};
    const char* outputs[] = {"last_hidden_state"};
    // Session loading and parsing are already done; the time covers building the tensors, running
    // and releasing them.
    auto start = std::chrono::steady_clock::now();
    for (const auto& ids : texts) {
        // The tensors below wrap these vectors' memory without copying it, so the vectors must
        // outlive the run; `copy` is there because the call wants a writable pointer and `ids` is
        // const.
        std::vector<int64_t> ones(ids.size(), 1), zeros(ids.size(), 0), copy = ids;
        int64_t shape[2] = {1, static_cast<int64_t>(ids.size())};
        OrtValue* values[3];
        std::vector<int64_t>* data[3] = {&copy, &ones, &zeros};
        for (int k = 0; k < 3; ++k)
            check(api, api->CreateTensorWithDataAsOrtValue(mem, data[k]->data(), data[k]->size() * 8, shape, 2,
                                                           ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &values[k]));
        // Null asks the run to allocate the output itself, which is why it is released on each
        // pass.
        OrtValue* out = nullptr;
        check(api, api->Run(session, nullptr, inputs, values, 3, outputs, 1, &out));
        float* v;
        check(api, api->GetTensorMutableData(out, reinterpret_cast<void**>(&v)));
        // The volatile store makes the compiler keep this read of the result.
        volatile float sink = v[0];
        (void)sink;
        api->ReleaseValue(out);
        for (auto* x : values) api->ReleaseValue(x);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu %.3f\n", texts.size(), seconds);
    return 0;
}
