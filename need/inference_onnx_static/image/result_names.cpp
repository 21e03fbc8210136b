/*
 * Hands out result names unique within one job, counting up from 1 until neither the book nor the
 * caller's check holds the candidate.
 */
#include "image/result_names.h"

namespace inference_onnx_static {

std::string ResultNameBook::claim(const std::string& stem, const std::string& tail,
                                  const TakenHere& taken_here) {
    for (int n = 1;; ++n) {
        std::string name = (n == 1 ? stem : stem + "-" + std::to_string(n)) + tail;
        if (given_.count(name) || (taken_here && taken_here(name))) continue;
        given_.insert(name);
        return name;
    }
}

}  // namespace inference_onnx_static
