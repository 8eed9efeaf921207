// tiny_model_gen OUT.bin SCRIPT.json: writes a scripted tiny speech model
// (see tiny_model.h) for tests and benchmarks.
// tiny_model_gen --random-base OUT.bin: a model of the base model's sizes
// with random weights, for benchmarks that need realistic compute.
#include <cstdio>
#include <string_view>

#include "host/core/atomic_file.h"
#include "programs/testing/tiny_model.h"

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--random-base") {
        if (auto st = qv::testing::write_random_base_model(argv[2], 1); !st) {
            std::fprintf(stderr, "%s\n", st.error().c_str());
            return 1;
        }
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: tiny_model_gen OUT.bin SCRIPT.json | tiny_model_gen --random-base OUT.bin\n");
        return 2;
    }
    auto text = qv::read_file(argv[2]);
    if (!text) {
        std::fprintf(stderr, "cannot read %s: %s\n", argv[2], text.error().c_str());
        return 1;
    }
    auto script = qv::testing::parse_model_script(*text);
    if (!script) {
        std::fprintf(stderr, "%s\n", script.error().c_str());
        return 1;
    }
    if (auto st = qv::testing::write_tiny_model(argv[1], *script); !st) {
        std::fprintf(stderr, "%s\n", st.error().c_str());
        return 1;
    }
    return 0;
}
