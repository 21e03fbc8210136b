// The recordings of the sound-sync tests and the flash and beep times measured in a result.
#include "video/sound_marks.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "support/child_process.h"

void run_ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProgramResult made = run_program(argv);
    if (made.status != 0) throw std::runtime_error("ffmpeg failed: " + made.err);
}

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_all(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

// Black 160 x 90 pictures at 25 fps, 4 s, one red (frame 60 unless retimed), and a 1 kHz beep
// from 2.4 s to 2.5 s over a faint hum (so that silent sound packets are not a few bytes each).
fs::path recording(const fs::path& dir, const std::string& name,
                   const std::vector<std::string>& codecs, const std::string& pictures_timing,
                   int red_frame) {
    std::vector<std::string> args = {
        "-f",
        "lavfi",
        "-i",
        "color=c=black:s=160x90:r=25,geq=r='if(eq(N," + std::to_string(red_frame) +
            "),255,0)':g=0:b=0",
        "-f",
        "lavfi",
        "-i",
        "aevalsrc='if(between(t,2.4,2.5),sin(2*PI*1000*t),0.001*sin(2*PI*300*t))':s=44100:d=4",
        "-t",
        "4"};
    if (!pictures_timing.empty())
        args.insert(args.end(), {"-vf", pictures_timing, "-fps_mode", "passthrough"});
    args.insert(args.end(), codecs.begin(), codecs.end());
    args.push_back((dir / name).string());
    run_ffmpeg(args);
    return dir / name;
}

// Where each packet of a stream ("v" or "a") begins in the file, and its size.
std::vector<std::pair<size_t, size_t>> packet_places(const fs::path& file,
                                                     const std::string& kind) {
    const ProgramResult probe =
        run_program({"ffprobe", "-v", "quiet", "-select_streams", kind + ":0", "-show_entries",
                     "packet=pos,size", "-of", "compact=p=0:nk=0", file.string()});
    std::vector<std::pair<size_t, size_t>> places;
    std::istringstream lines(probe.out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t pos = line.find("pos="), size = line.find("size=");
        if (pos == std::string::npos || size == std::string::npos) continue;
        places.emplace_back(std::strtoul(line.c_str() + pos + 4, nullptr, 10),
                            std::strtoul(line.c_str() + size + 5, nullptr, 10));
    }
    return places;
}

namespace {

std::vector<double> printed_times(const fs::path& file, const std::string& key) {
    std::vector<double> times;
    std::istringstream lines(read_all(file));
    std::string line, time;
    double value = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("frame:", 0) == 0) time = line.substr(line.find("pts_time:") + 9);
        const size_t eq = line.find(key + "=");
        if (eq != 0) continue;
        value = std::atof(line.c_str() + key.size() + 1);
        if (key == "lavfi.signalstats.VAVG") {
            if (value > 180) times.push_back(std::atof(time.c_str()));
        } else {
            times.push_back(value);
        }
    }
    return times;
}

}  // namespace

Marks marks(const fs::path& file, const fs::path& scratch) {
    const fs::path pictures = scratch / "pictures.txt", sound = scratch / "sound.txt";
    // ffmpeg itself, which decodes past a damaged packet with a warning as players do.
    run_ffmpeg({"-copyts", "-i", file.string(), "-map", "0:v", "-vf",
                "format=yuv420p,signalstats,metadata=mode=print:key=lavfi.signalstats.VAVG:file=" +
                    pictures.string(),
                "-f", "null", "-", "-map", "0:a?", "-af",
                "silencedetect=n=-30dB:d=0.02,ametadata=mode=print:key=lavfi.silence_end:file=" +
                    sound.string(),
                "-f", "null", "-"});
    Marks found{printed_times(pictures, "lavfi.signalstats.VAVG"),
                printed_times(sound, "lavfi.silence_end")};
    // One red frame per beep: a picture held over several frames counts once.
    std::vector<double> first_of_each;
    for (const double t : found.flashes)
        if (first_of_each.empty() || t - first_of_each.back() > 0.5) first_of_each.push_back(t);
    found.flashes = first_of_each;
    return found;
}

// 30 pictures at 30 fps, then 5 fps: the capture reports the average rate, about 10.3.
fs::path variable_rate(const fs::path& dir) {
    return recording(dir, "vfr.mp4",
                     {"-c:v", "mpeg4", "-enc_time_base", "1/30000", "-c:a", "aac",
                      "-video_track_timescale", "30000"},
                     "settb=1/30000,setpts='if(lt(N,30),N/30,1+(N-30)/5)/TB'", 37);
}
