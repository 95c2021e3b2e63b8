# libFuzzer targets of the media pipeline. They link the media library (and run the system's
# libavcodec through the run-time binding), so they live apart from the *_fuzz.cpp glob.
if(TARGET corvane_media)
  add_executable(fuzz_decoder ${CMAKE_CURRENT_SOURCE_DIR}/media/decoder_fuzz.cpp)
  target_link_libraries(fuzz_decoder PRIVATE corvane_media)
  target_link_options(fuzz_decoder PRIVATE -fsanitize=fuzzer)
  add_executable(fuzz_decode_loop ${CMAKE_CURRENT_SOURCE_DIR}/media/decode_loop_fuzz.cpp)
  target_link_libraries(fuzz_decode_loop PRIVATE corvane_media)
  target_link_options(fuzz_decode_loop PRIVATE -fsanitize=fuzzer)
endif()
