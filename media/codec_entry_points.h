// The libavcodec entry points the decoder calls, typed from the headers of the major version
// the control was built against (some come from the libavutil that libavcodec depends on).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace media {

struct CodecEntryPoints {
  decltype(&::avcodec_version) avcodec_version;
  decltype(&::avutil_version) avutil_version;
  decltype(&::avcodec_find_decoder) avcodec_find_decoder;
  decltype(&::avcodec_alloc_context3) avcodec_alloc_context3;
  decltype(&::avcodec_open2) avcodec_open2;
  decltype(&::avcodec_free_context) avcodec_free_context;
  decltype(&::avcodec_send_packet) avcodec_send_packet;
  decltype(&::avcodec_receive_frame) avcodec_receive_frame;
  decltype(&::av_packet_alloc) av_packet_alloc;
  decltype(&::av_packet_free) av_packet_free;
  decltype(&::av_parser_init) av_parser_init;
  decltype(&::av_parser_parse2) av_parser_parse2;
  decltype(&::av_parser_close) av_parser_close;
  decltype(&::av_frame_alloc) av_frame_alloc;
  decltype(&::av_frame_free) av_frame_free;
  decltype(&::av_frame_unref) av_frame_unref;
  decltype(&::av_frame_move_ref) av_frame_move_ref;
};

}  // namespace media
