// Media made for the tests by the real tools: GStreamer test sources and espeak-ng speech.
#pragma once

#include <string>

#include "support/core/value.hpp"

namespace qavo::testing::media {

/// Runs gst-launch-1.0 with the given pipeline description (split on blanks); throws when it fails.
void gst_launch(const std::string& description);

/// An Ogg video (Theora, a moving ball) of `seconds` at 10 frames a second, 160x120; with a 440 Hz sine track
/// at `audio_rate` Hz (Vorbis) when `audio_rate` > 0.
void make_ogg_video(const std::string& path, int seconds, int audio_rate);

/// A 5 second clip of `make_ogg_video` with a 16 kHz track, made on first use and kept (in a
/// temporary folder) until the test program ends.
const std::string& ogg_clip();

/// A WAV file of espeak-ng saying `text`.
/// A 16 x 16 clip at 10 frames a second whose frame i is flat gray of level 20 + 7 i, so that
/// a still tells which frame it is (`counter_frame_of`). `encoder` is the gst-launch text of
/// the encoder and muxer ("theoraenc keyframe-force=5 ! oggmux").
void make_counter_video(const std::string& path, int frames, const std::string& encoder);
/// The frame index an encoded still of a counter clip shows (-1 when it is not readable).
int counter_frame_of(const std::string& png);

void make_speech(const std::string& path, const std::string& text);

/// A small PNG (gradient, `w`x`h`) and a flat one-colour PNG, written by GStreamer.
std::string png_bytes(int w, int h, bool flat = false);

/// An element map with the given structure and media list.
support::Value element(const std::string& structure, support::Value media, const std::string& text = "t");

/// A dumped base64 image medium.
support::Value image_media(const std::string& bytes, const std::string& id = "image_1");

}  // namespace qavo::testing::media
