/*
 * Checks the probe through substituted library names, the JSON text on its own, and the built
 * program through a pipe. The library cases run the real loading code: a fake library, names that
 * do not exist and a library that loads but lacks the symbols. The program test accepts any GPU
 * name, since that depends on the machine.
 */
#include "programs/gpu_detect/gpu_probe.h"

#include <array>
#include <cstdio>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qv::gpu {
namespace {

TEST(GpuProbe, ReportsTheDriversDeviceButNotAsUsable) {
    struct Case {
        const char* name;
        ProbeLibraries libraries;
        std::string json;
    };
    // The first case gives no driver library, so its answer can only come from the management
    // probe. The other two fail in both probes and must end in the same nulls.
    const std::vector<Case> cases = {
        {"management library found", {{QV_FAKE_NVML}, {}},
         R"({"gpu_available":false,"gpu_name":"Fake GPU 9000","cuda_version":"12.2"})"},
        {"no driver libraries", {{"libqv-absent-nvml.so"}, {"libqv-absent-cuda.so"}},
         R"({"gpu_available":false,"gpu_name":null,"cuda_version":null})"},
        // A library without the expected entry points counts as absent.
        {"wrong library", {{"libm.so.6"}, {"libm.so.6"}},
         R"({"gpu_available":false,"gpu_name":null,"cuda_version":null})"},
    };
    for (const auto& c : cases) EXPECT_EQ(gpu_info_json(probe_gpu(c.libraries)), c.json) << c.name;
}

TEST(GpuProbe, AvailableOnlyWhenTheBuildCanUseIt) {
    // Built by hand because probe_gpu() cannot return true while build_uses_gpu is false.
    GpuInfo info{true, "Card", "12.2"};
    EXPECT_EQ(gpu_info_json(info), R"({"gpu_available":true,"gpu_name":"Card","cuda_version":"12.2"})");
    EXPECT_FALSE(build_uses_gpu);
}

TEST(GpuDetectProgram, PrintsOneRecordAndExitsZero) {
    std::FILE* p = ::popen(QV_GPU_DETECT, "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    std::array<char, 512> buf;
    while (size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    const int status = ::pclose(p);
    // The exit code means something only after a normal exit, so this has to hold first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    auto doc = nlohmann::ordered_json::parse(out);  // the whole output is one document
    ASSERT_TRUE(doc.is_object());
    std::vector<std::string> keys;
    for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
    // ordered_json keeps the keys as they were printed, so this compares their order as well as
    // their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"gpu_available", "gpu_name", "cuda_version"}));
    EXPECT_EQ(doc["gpu_available"], false);
}

}  // namespace
}  // namespace qv::gpu
