/*
 * Hands the command line to RunProcess, whose result becomes the exit status.
 */
#include "app/startup/Startup.h"

int main(int argc, char** argv) { return Quillmar::App::RunProcess(argc, argv); }
