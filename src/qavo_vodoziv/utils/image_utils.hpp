// Makes raw image bytes openable: a PNG the image reader cannot identify because of its
// compressed text chunks (zTXt) is given back without them.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "support/core/errors.hpp"

namespace qavo_vodoziv::utils {

/// The 8-byte PNG file signature.
inline const std::string PNG_SIGNATURE("\x89PNG\r\n\x1a\n", 8);

/// The image reader cannot tell what the bytes are ("cannot identify image file").
class UnidentifiedImageError : public qavo::support::OSError {
public:
    using OSError::OSError;
    ::qavo::support::ErrorKind kind() const noexcept override { return ::qavo::support::ErrorKind::UnidentifiedImageError; }
};

/// The format the image reader identifies `image_bytes` as, by the same header tests:
/// "PNG", "JPEG", "GIF", "BMP", "TIFF", "WEBP", "ICO", "CUR", "JPEG2000", "DDS", "SGI", "PPM"
/// (PBM, PGM and PPM), "PCX" or "TGA"; "" for anything else.
std::string image_format_of(std::string_view image_bytes);

/// True when `head` (the first bytes of a file; `whole` when they are all of it) begins with
/// a whole Netpbm header: "P1" to "P6", white space, the decimal width and height, and for
/// grey and colour maps the decimal maximum value, with "#" comments where white space may
/// stand. A header cut by the end of a partial `head` is taken as one so far as it goes.
bool is_netpbm_header(std::string_view head, bool whole);

/// For the image types whose signature plain text can begin with (Netpbm, GIF, Photoshop,
/// GIMP, FITS, Xfig), true only when `head` holds the format's header structure past its
/// magic; true for every other MIME type. A file whose MIME type was read from its first bytes
/// alone is taken for such an image only when this holds.
bool image_header_holds(std::string_view mime_type, std::string_view head, bool whole);

/// How many leading bytes `image_header_holds` needs to judge a header.
inline constexpr size_t kImageHeaderBytes = 4096;

/// Opens and fully decodes `image_bytes` as the image reader would: UnidentifiedImageError when
/// the format is unknown or its header and chunk structure are broken; OSError when it is
/// identified but its pixel data does not decode (a truncated image).
void open_and_load_image(std::string_view image_bytes);

/// The bytes themselves (`stripped` false) when they open and load; else, for a PNG, the bytes
/// without their zTXt chunks (`stripped` true) when those open and load. Otherwise the first
/// UnidentifiedImageError again (not a PNG, or no zTXt chunk), or the second attempt's error.
/// Errors other than UnidentifiedImageError of the first attempt propagate unchanged.
std::string prepare_image_bytes_for_pil(const std::string& image_bytes, bool* stripped = nullptr);

/// The chunk stream with every zTXt chunk removed, and how many were removed. Starts with the
/// signature whatever the input's first 8 bytes; a truncated chunk ends the walk with the rest
/// copied; bytes after IEND are kept; fewer than 12 bytes left without IEND are dropped.
std::pair<std::string, int> _strip_png_ztxt_chunks(std::string_view png_image_bytes);

}  // namespace qavo_vodoziv::utils
