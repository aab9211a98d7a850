# Third-party libraries, found once and exposed as two interface targets.
find_package(Eigen3 3.4 REQUIRED NO_MODULE)
# Only the OpenCV modules the core calls: each further module maps more libraries at start-up.
find_package(OpenCV REQUIRED COMPONENTS core imgproc calib3d)
find_package(OpenImageIO CONFIG REQUIRED)
# PNG frames are read and written through libpng directly (image/png_reader.cpp,
# image/png_encoder.cpp), JPEG pictures written through libjpeg (image/jpeg_encoder.cpp).
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
find_package(Threads REQUIRED)
find_package(tinyobjloader CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswscale libavutil)
# The image data of common PNG frames is inflated in one call (image/png_buffer_decoder.cpp).
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)

find_path(CHOLMOD_INCLUDE_DIR cholmod.h PATH_SUFFIXES suitesparse REQUIRED)
find_library(CHOLMOD_LIBRARY cholmod REQUIRED)
find_library(SUITESPARSECONFIG_LIBRARY suitesparseconfig REQUIRED)
find_path(ANN_INCLUDE_DIR ANN/ANN.h REQUIRED)
find_library(ANN_LIBRARY NAMES ann ANN REQUIRED)

add_library(tirn_deps_core INTERFACE)
add_library(tirn::deps_core ALIAS tirn_deps_core)
target_include_directories(tirn_deps_core SYSTEM INTERFACE ${CHOLMOD_INCLUDE_DIR} ${OpenCV_INCLUDE_DIRS})
target_link_libraries(tirn_deps_core INTERFACE
  Eigen3::Eigen ${OpenCV_LIBS} OpenImageIO::OpenImageIO PNG::PNG JPEG::JPEG OpenGL::GL OpenGL::GLU
  ${CHOLMOD_LIBRARY} ${SUITESPARSECONFIG_LIBRARY}
  PkgConfig::FFMPEG PkgConfig::LIBDEFLATE tinyobjloader::tinyobjloader Threads::Threads ${CMAKE_DL_LIBS})

# The ANN library's kd-tree search: the reference the descriptor kd-tree's tests compare with.
add_library(tirn_deps_ann INTERFACE)
add_library(tirn::deps_ann ALIAS tirn_deps_ann)
target_include_directories(tirn_deps_ann SYSTEM INTERFACE ${ANN_INCLUDE_DIR})
target_link_libraries(tirn_deps_ann INTERFACE ${ANN_LIBRARY})

if(TIRN_BUILD_GUI)
  find_package(Qt6 REQUIRED COMPONENTS Widgets OpenGL OpenGLWidgets Test)
  add_library(tirn_deps_gui INTERFACE)
  add_library(tirn::deps_gui ALIAS tirn_deps_gui)
  target_link_libraries(tirn_deps_gui INTERFACE Qt6::Widgets Qt6::OpenGL Qt6::OpenGLWidgets)
endif()
