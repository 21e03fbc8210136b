# Qt 5, OpenCV 4, FFmpeg and ONNX Runtime, found once for all targets.
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets OpenGL)
find_package(OpenCV 4 REQUIRED COMPONENTS core imgcodecs imgproc videoio highgui)
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswresample libswscale)

# ONNX Runtime: a system installation when there is one, else the copy the set-up fetched.
set(ONNXRUNTIME_ROOT "${PROJECT_SOURCE_DIR}/third_party/onnxruntime" CACHE PATH "ONNX Runtime root")
find_package(onnxruntime CONFIG QUIET)
if(TARGET onnxruntime::onnxruntime)
  add_library(ort ALIAS onnxruntime::onnxruntime)
else()
  pkg_check_modules(ORT_PC QUIET IMPORTED_TARGET libonnxruntime)
  if(ORT_PC_FOUND)
    add_library(ort ALIAS PkgConfig::ORT_PC)
  else()
    find_path(ORT_INCLUDE_DIR onnxruntime_c_api.h PATHS "${ONNXRUNTIME_ROOT}/include"
              PATH_SUFFIXES onnxruntime NO_DEFAULT_PATH)
    find_library(ORT_LIBRARY onnxruntime PATHS "${ONNXRUNTIME_ROOT}/lib" NO_DEFAULT_PATH)
    if(NOT ORT_INCLUDE_DIR OR NOT ORT_LIBRARY)
      message(FATAL_ERROR "ONNX Runtime not found: run scripts/setup first")
    endif()
    add_library(ort SHARED IMPORTED GLOBAL)
    set_target_properties(ort PROPERTIES IMPORTED_LOCATION "${ORT_LIBRARY}"
                                         INTERFACE_INCLUDE_DIRECTORIES "${ORT_INCLUDE_DIR}")
    # The executable finds the fetched library through its RPATH.
    get_filename_component(ORT_LIBRARY_DIR "${ORT_LIBRARY}" DIRECTORY)
    set(CMAKE_BUILD_RPATH "${ORT_LIBRARY_DIR}")
    set(CMAKE_INSTALL_RPATH "$ORIGIN/lib")  # where the install puts the library
  endif()
endif()

# Test-only tools: a build without tests needs none of them.
if(MATTING_BUILD_TESTS)
  find_package(Qt5 5.15 REQUIRED COMPONENTS Test)
  find_package(GTest REQUIRED)
  # The test-model generator needs Debian's python3 with python3-onnx.
  if(EXISTS /usr/bin/python3 AND NOT Python3_EXECUTABLE)
    set(Python3_EXECUTABLE /usr/bin/python3)
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
endif()
