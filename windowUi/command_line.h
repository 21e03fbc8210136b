#pragma once
#include <string>

// What the process does, decided from its first argument alone, before any Qt object exists.
enum class ProgramRole { Window, Worker, Cut, Version, Help };

ProgramRole program_role(int argc, const char* const* argv);

// "matting_tool <version>", the line --version prints.
std::string version_line();

// The short usage --help and -h print.
std::string usage_text();
