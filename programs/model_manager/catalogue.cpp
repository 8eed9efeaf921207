/*
 * Holds the built-in table of downloadable models, each with its file name, source, exact size and
 * hash, and answers lookups by id. An entry found with find_model can be passed to is_pinned to
 * learn whether its download could be verified.
 */
#include "programs/model_manager/catalogue.h"

namespace qv::models {

namespace {

constexpr std::string_view whisper_hub = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main";
// Pinned to one revision: the size and hash below are of the file as it is there.
constexpr std::string_view qwen_hub =
    "https://huggingface.co/Qwen/Qwen2.5-1.5B-Instruct-GGUF/resolve/91cad51170dc346986eccefdc2dd33a9da36ead9";

}  // namespace

// Built once, on the first call, and kept until the program ends, so references to it and pointers
// to its entries stay valid.
const Catalogue& builtin_catalogue() {
    static const Catalogue catalogue = {
        {"base", "Rapid (Base)", "ggml-base.bin", 147951465, 142, "465707469ff3a37a2b9b8d8f89f2f99de7299dac",
         std::string(whisper_hub)},
        {"small", "Standard (Small)", "ggml-small.bin", 487601967, 466, "55356645c2b361a969dfd0ef2c5a50d530afd8d5",
         std::string(whisper_hub)},
        {"fast2", "Precision (Large-v3-Turbo)", "ggml-large-v3-turbo.bin", 1624555275, 1550,
         "4af2b29d7ec73d781377bfd1758ca957a807e941", std::string(whisper_hub)},
        {"summary-qwen", "Qwen 2.5-1.5B Instruct", "qwen2.5-1.5b-instruct-q4_k_m.gguf", 1117320736, 1066, "",
         std::string(qwen_hub), "6a1a2eb6d15622bf3c96857206351ba97e1af16c30d7a74ee38970e434e9407e",
         ModelFolder::Gguf},
    };
    return catalogue;
}

// The pointer leads into the given catalogue, so it must not outlive that vector or a change to
// it.
const CatalogueEntry* find_model(const Catalogue& catalogue, std::string_view id) {
    for (const auto& entry : catalogue)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

// Either hash is enough: summary-qwen has no sha1 and counts through its 64-digit sha256. The
// lengths are checked, not the digits.
bool is_pinned(const CatalogueEntry& entry) {
    return entry.size_bytes > 0 && (entry.sha1.size() == 40 || entry.sha256.size() == 64);
}

}  // namespace qv::models
