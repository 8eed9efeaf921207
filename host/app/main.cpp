/*
 * Hands the arguments to qv::run and exits with its result.
 */
#include "host/app/run.h"

int main(int argc, char** argv) { return qv::run(argc, argv); }
