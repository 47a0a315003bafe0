/*
 * Hands the command line to RunVistrel and returns its status.
 */
#include "batch.h"

using namespace vistrel;

int main(int argc, char** argv) { return RunVistrel(argc, argv); }
