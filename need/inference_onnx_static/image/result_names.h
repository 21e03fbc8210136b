#pragma once
// The result names of one image job kept apart: two pictures whose results would have one
// name (a.jpg and a.png with the alpha background, b and b.jfif) both keep a result.
#include <functional>
#include <set>
#include <string>

namespace inference_onnx_static {

// The names the job's results were given so far. The first picture to want a name gets it; a
// later one gets "-2", "-3", ... after its stem, the first of them free: "a_out.png", then
// "a-2_out.png". The pictures come in the job's sorted order, so which one keeps the name does
// not depend on how the folder lists them.
class ResultNameBook {
  public:
    // A name is also taken when taken_here says so (a file this job wrote answers to it, on a
    // file system that ignores case).
    using TakenHere = std::function<bool(const std::string& file_name)>;

    // The file name for a result of the picture named stem, whose wanted name is stem + tail
    // ("a" and "_out.png"); the name is the book's from then on.
    std::string claim(const std::string& stem, const std::string& tail,
                      const TakenHere& taken_here = nullptr);

  private:
    std::set<std::string> given_;
};

}  // namespace inference_onnx_static
