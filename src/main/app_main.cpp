// The application itself, started by the harlum program when no Harlum runs in this session.
#include "shell/run_app.hpp"

int main(int argc, char** argv) { return harlum::run_app(argc, argv); }
