# Platform services with their own dependencies, kept out of the `platform` library (which the
# session library links): wave-out and microphone capture on SDL2 audio.
pkg_check_modules(PLATFORM_SDL2 REQUIRED IMPORTED_TARGET sdl2)
add_library(platform_audio STATIC ${CMAKE_CURRENT_SOURCE_DIR}/audio/wave_out.cpp
                                  ${CMAKE_CURRENT_SOURCE_DIR}/audio/capture.cpp
                                  ${CMAKE_CURRENT_SOURCE_DIR}/audio/device_lock.cpp)
set_target_properties(platform_audio PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(platform_audio PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_link_libraries(platform_audio PUBLIC platform PRIVATE PkgConfig::PLATFORM_SDL2)
