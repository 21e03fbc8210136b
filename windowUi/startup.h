#pragma once

// Start-up common to both roles: TF_CPP_MIN_LOG_LEVEL=3 and library warnings discarded.
void prepare_process_environment();
