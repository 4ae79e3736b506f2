// The executable `molvek`: the window application, or the MCP bridge with the argument "mcp".
#include "app/startup/startup.hpp"

int main(int argc, char** argv) { molvek_lib::startup::main_entry(argc, argv); }
