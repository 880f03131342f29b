/*
 * Passes the arguments to runMain, whose result becomes the exit status.
 */
#include "app/app.h"

int main(int argc, char** argv) { return jt::runMain(argc, argv); }
