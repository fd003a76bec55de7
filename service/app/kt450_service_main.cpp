#include "service/app/program.hpp"

int main(int argc, char** argv) { return kt450::service::RunProgram(argc, argv); }
