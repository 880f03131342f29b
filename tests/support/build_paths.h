// Where this build put the programs the tests run, and where the sources are.
#pragma once

namespace jt::test {

// Defined in a file the build generates: no other file's compile command
// carries a path of this checkout or build tree, so a compiler cache serves
// every checkout of the project alike.
extern const char* const kJtBinary;
extern const char* const kBuildDir;  ///< where kJtBinary is
extern const char* const kSourceDir;
extern const char* const kFakeGitHubServer;

}  // namespace jt::test
