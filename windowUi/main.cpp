// Program entry: the process role is decided from the command line before anything else.
#include <cstring>

#include "gui_role.h"
#include "matting_job.h"
#include "startup.h"
#include "worker_role.h"

int main(int argc, char** argv) {
    const bool worker =
        argc >= 2 && std::strcmp(argv[1], inference_onnx_static::kWorkerSwitch) == 0;
    prepare_process_environment();
    return worker ? run_worker(argc, argv) : run_gui(argc, argv);
}
