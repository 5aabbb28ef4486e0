// The harlum program.
#include "shell/run_app.hpp"

int main(int argc, char** argv) { return harlum::run_app(argc, argv); }
