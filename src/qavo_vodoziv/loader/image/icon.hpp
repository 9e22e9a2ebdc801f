// Icon and cursor files (ICO, CUR): the picture the image reader shows of one.
#pragma once

#include <string>
#include <string_view>

namespace qavo_vodoziv::loader::image {

/// The entry of an icon file the reader picks: the one with the most pixels, then the most
/// bits per pixel. A PNG entry is answered as it is; a bitmap entry (a DIB of twice its height,
/// the colour rows then the transparency mask) as a bitmap file of its own.
/// UnidentifiedImageError for an icon without entries; OSError for an entry past the end.
std::string icon_picture_bytes(std::string_view data);

}  // namespace qavo_vodoziv::loader::image
