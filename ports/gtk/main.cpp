// The calvento program: see ports/gtk/Program.h.

#include "ports/gtk/Program.h"

int main(int argc, char** argv) { return calvento::gtk::runProgram(argc, argv); }
