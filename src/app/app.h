#pragma once

namespace jt {

/// Forms notesDir and configPath from HOME and creates the notes directory.
void initPaths();

/// Writes the help text.
void showHelp();

/// The whole program: startup, then one command. Returns the exit status.
int runMain(int argc, char** argv);

}  // namespace jt
