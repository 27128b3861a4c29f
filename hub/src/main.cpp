/*
 * Entry point: passes argc and argv to the window shell's run and returns its exit code.
 */
#include "plataforma/ventana.h"

int main(int argc, char** argv) { return vantrel::run(argc, argv); }
