#pragma once

// Runs `matting_tool cut` with the arguments after "cut"; returns the exit status.
int run_cut(int argc, char** argv);
