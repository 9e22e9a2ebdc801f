// The owner of a reference to a GLib object (a GStreamer discoverer, a libvips picture, a
// librsvg drawing), given back however its scope ends.
#pragma once

#include <glib-object.h>

#include "support/core/c_owner.hpp"

namespace qavo::support::gobject {

/// A reference to a GLib object, given back with g_object_unref.
template <class T>
using GObjectPtr = CPtr<T, &g_object_unref>;

}  // namespace qavo::support::gobject
