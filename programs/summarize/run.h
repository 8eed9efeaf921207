#pragma once
// The whole program: arguments, transcript, model, summary, output file.
// Exit codes: 0 summary written; 2 arguments; 3 no usable model; 4 no
// readable transcript or nothing in it to summarise; 5 the engine failed;
// 6 the output could not be written. Errors go to stderr as "Error: ...".

#include <cstdio>
#include <string>
#include <vector>

namespace qv::summarize {

int run_summarize(const std::vector<std::string>& args, std::FILE* err);

}  // namespace qv::summarize
