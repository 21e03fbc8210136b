#pragma once

// Runs one job from the arguments after the worker switch; returns the exit status.
int run_worker(int argc, char** argv);
