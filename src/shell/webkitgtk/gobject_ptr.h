// Owning pointer for a GObject reference: unrefs on destruction; movable, not copyable.
#pragma once

#include <glib-object.h>

#include <memory>

namespace larkspire::shell {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace larkspire::shell
