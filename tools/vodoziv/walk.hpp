// The folder walk: the files named on the command line and those found in the folders named.
#pragma once

#include <string>
#include <vector>

#include "records.hpp"

namespace vodoziv {

/// Every regular file under `inputs`: folders walked recursively in name order, leaving out
/// hidden files and folders (names starting with "."), each shown relative to its folder (files
/// of one name found in several folders by the shortest end of their paths that tells them
/// apart: left/notes.txt, right/notes.txt); files kept and shown as given. A missing input is kept too, so that it is reported. What
/// else a walk meets is kept with its kind and reason (FIFOs, sockets, devices and links to
/// them, broken links, link loops, links to folders, which are not followed, and folders it
/// cannot open), or with an error (a path too long to open). Names are shown and stored as
/// `escape_name` gives them. The store the run writes (`store`, when given) and the files SQLite
/// keeps beside it (its `-wal`, `-shm` and `-journal`) are no input: a walk passes them over
/// without a word, however the folder and the store are spelled (`.` and `my.db`, absolute
/// paths, a link to the folder), and one named is kept as skipped, of the kind "store".
std::vector<InputFile> expand_inputs(const std::vector<std::string>& inputs, const std::string& store = "");

}  // namespace vodoziv
